# Cross build for 64-bit Windows with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TRELLIS_MINGW_TRIPLET x86_64-w64-mingw32)
set(TRELLIS_WINE_ARCH win64)
set(TRELLIS_MINGW_SHARED_EXTRA "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
