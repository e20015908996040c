# What both MinGW-w64 cross builds share; the toolchain files set
# TRELLIS_MINGW_TRIPLET, CMAKE_SYSTEM_PROCESSOR, TRELLIS_WINE_ARCH and
# TRELLIS_MINGW_SHARED_EXTRA, then include this file. The compilers are those of the
# POSIX thread model, so that std::thread, std::mutex and atomics work. Everything is
# linked statically: the DLL and the programs import nothing but system DLLs. Built
# programs run under Wine through tests/windows/wine-run.sh, one prefix per build tree.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TRELLIS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELLIS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRELLIS_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRELLIS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${TRELLIS_MINGW_SHARED_EXTRA}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix;${TRELLIS_WINE_ARCH}")
