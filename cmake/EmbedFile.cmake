# pellor_embed_file(<output.cpp> <input> <symbol>) writes a source file that
# defines `extern const std::string_view <symbol>` holding the input's bytes.
# The files are read at build time, so editing them rebuilds the program.
function(pellor_embed_file output input symbol)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFileScript.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFileScript.cmake"
    VERBATIM)
endfunction()
