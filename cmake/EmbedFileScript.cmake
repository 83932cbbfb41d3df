# Run by pellor_embed_file: turns INPUT into a C++ byte array named SYMBOL.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
math(EXPR length "${hexLength} / 2")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.
#include <string_view>
namespace {
const unsigned char Bytes[${length} + 1] = {
${bytes}0x00};
}
extern const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(Bytes), ${length});
")
