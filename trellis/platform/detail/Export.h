// Calling convention and visibility of the plug-in's exports. On 32-bit Windows the
// exports are stdcall (the callee removes its arguments); the .def file gives them
// undecorated names and fixed ordinals. Elsewhere stdcall is the platform default.
#pragma once

#if defined(_WIN32)
#define JSON_STDCALL __stdcall
#define JSON_EXPORT
#else
#define JSON_STDCALL
#define JSON_EXPORT __attribute__((visibility("default")))
#endif
