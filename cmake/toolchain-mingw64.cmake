# Cross build for 64-bit Windows, with Debian's MinGW-w64 compilers
# of the POSIX thread model so that std::thread, std::mutex and atomics work.
# Everything is linked statically: the DLL and the programs import nothing but
# system DLLs. Built programs run under Wine through tests/windows/wine-run.sh,
# with one Wine prefix per build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TRELLIS_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TRELLIS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELLIS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRELLIS_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRELLIS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix;win64")
