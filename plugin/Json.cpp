// Placeholder until the plug-in lands.
#include "platform/Export.h"
extern "C" JSON_EXPORT void JSON_STDCALL JsonIn(const char*) {}
