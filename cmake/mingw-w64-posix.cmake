# Cross-builds Pellor for 64-bit Windows with Debian's MinGW-w64. Only the
# "posix" threading model of the compilers has std::thread and std::mutex;
# the plain names are the "win32" model. Everything is linked statically, so
# the programs need none of the compiler's runtime DLLs beside them.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELLOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELLOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELLOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELLOR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree only; host programs (the
# embedding script's cmake) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PELLOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread inside each .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the test programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
