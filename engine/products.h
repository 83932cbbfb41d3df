// The antenna products, in the order of the product list. A row's index is
// the product index that the line speed, the file filter and the name check
// are keyed by.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pellor {

struct Product {
    std::string_view Name;    // the product list's text
    uint32_t BaudRate;        // the line speed the antenna talks at
    std::string_view Filter;  // file chooser filter, "label|pattern||"
    std::string_view Prefix;  // what a firmware file's name must contain
};

// The misspelt "frimware" is what the firmware files are really called.
inline constexpr std::array<Product, 4> Products = {{
    {"K15", 9600, " firmware files(*.bin)|K15hostfrimwareV*.bin||", "K15hostfrimwareV"},
    {"K25 MainBoard", 115200, " firmware files(*.bin)|K25hostfrimwareV*.bin||", "K25hostfrimwareV"},
    {"K25 DisplayModel", 19200, " firmware files(*.bin)|K25dlyfrimware*.bin||", "K25dlyfrimware"},
    {"R35", 9600, " firmware files(*.bin)|R35hostfrimwareV*.bin||", "R35hostfrimwareV"},
}};

// The row at index, or nothing for an index outside the list.
inline const Product* ProductAt(int index) {
    return index >= 0 && index < static_cast<int>(Products.size()) ? &Products[static_cast<size_t>(index)]
                                                                   : nullptr;
}

}  // namespace pellor
