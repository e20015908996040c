// The engine's exact UTF-8 <-> UTF-16 conversions (Utf8ToUtf16, Utf16ToUtf8,
// FindInvalidUtf8). They live beside the code pages, which use them for UTF-8 locales.
#pragma once

#include "trellis/platform/Utf8.h"
