# Run by CPack on the staged files before it makes the package: strips the
# programs as Debian's own packages are stripped (dh_strip), which also drops
# the compiler's .comment and .note sections.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(NOT programs)
  message(FATAL_ERROR "No programs staged in ${CPACK_TEMPORARY_DIRECTORY}/usr/bin")
endif()
