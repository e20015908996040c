// UTF-8 conveniences beside the engine's UTF-16 operations: read documents, write
// text and use paths in UTF-8. Each behaves as the UTF-16 operation of the same name
// does on the exact conversion of its text (see trellis/model/Utf8.h for how
// ill-formed bytes and lone surrogates are replaced). The document readers read the
// bytes where they lie, converting each text and name as they read it; the others
// convert and call the UTF-16 operation. A UTF-8 document may start with a
// byte-order mark (EF BB BF): the document readers skip one (WithoutByteOrderMark,
// which Utf8.h declares with the codec). Declared beside the C++ face, with which it
// shares the conversions at the engine's edge; implemented in face/Utf8Access.cpp.
#pragma once

#include <string>
#include <string_view>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/Utf8.h"

namespace trellis {

// As ParseJson: lenient, whatever follows the first complete value is ignored.
TJsonRef ParseJsonUtf8(std::string_view text);
// A document read with explicit switches (see TJsonValue::ParseText); absent on error.
TJsonRef ParseTextUtf8(std::string_view text, bool strict, bool partial);

std::string ToJsonTextUtf8(IJsonValue& value, bool indent, bool escape);
std::string ToTextUtf8(IJsonValue& value);

TJsonRef GetAtUtf8(IJsonValue& root, std::string_view path);
std::string GetTextAtUtf8(IJsonValue& root, std::string_view path);
void PutAtUtf8(IJsonValue& root, std::string_view path, const TJsonRef& value);
TJsonRef DeleteAtUtf8(IJsonValue& root, std::string_view path);

}  // namespace trellis
