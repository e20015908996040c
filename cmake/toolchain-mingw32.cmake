# Cross build for 32-bit Windows, the plug-in's primary target, with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TRELLIS_MINGW_TRIPLET i686-w64-mingw32)
set(TRELLIS_WINE_ARCH win32)
# The .def file names the stdcall exports undecorated; GNU ld matches each plain name
# to its decorated symbol (GetIcon to GetIcon@4), which this flag does without a warning.
set(TRELLIS_MINGW_SHARED_EXTRA "-Wl,--enable-stdcall-fixup")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
