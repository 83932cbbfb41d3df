# pellor_host_headers(<target> <header> <folder>...) makes an interface target
# that gives a cross build header-only libraries from the build machine's
# /usr/include (Boost, CLI11, nlohmann-json). Each named folder is linked into
# a folder of the build's own, so that no other host header can come in.
# <header> is one file the library must have, found or the configure fails.
function(pellor_host_headers target header)
  find_path(hostInclude "${header}" PATHS /usr/include NO_CACHE NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  string(MAKE_C_IDENTIFIER "${target}" folderName)
  set(folder "${CMAKE_BINARY_DIR}/host-headers/${folderName}")
  file(MAKE_DIRECTORY "${folder}")
  foreach(name IN LISTS ARGN)
    file(CREATE_LINK "${hostInclude}/${name}" "${folder}/${name}" SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE "${folder}")
endfunction()
