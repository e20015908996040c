# Cross build for 32-bit Windows, the plug-in's primary target, with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TRELLIS_MINGW_TRIPLET i686-w64-mingw32)
set(TRELLIS_WINE_ARCH win32)
# The .def file names the stdcall exports undecorated; GNU ld matches each plain name
# to its decorated symbol (GetIcon to GetIcon@4), which this flag does without a warning.
set(TRELLIS_MINGW_SHARED_EXTRA "-Wl,--enable-stdcall-fixup")
# Doubles are computed in SSE2 registers, as on every 64-bit target: x87 registers
# would round twice (to 80 bits, then to 64) and give results one unit off. Extended
# (long double) arithmetic still uses the x87 unit.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
