// UTF-8 wrappers over the UTF-16 reading, writing and path operations.
#include "trellis/Utf8Access.h"

#include "trellis/model/JsonValue.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/Reader.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

// The documents are read over their bytes, each text and name converted as it is
// read, with the value the UTF-16 reading of their conversion gives.
TJsonRef ParseJsonUtf8(std::string_view text) { return ParseTextUtf8(text, false, true); }

TJsonRef ParseTextUtf8(std::string_view text, bool strict, bool partial) {
  const std::string_view body = WithoutByteOrderMark(text);
  TJsonTokenizer tokenizer;
  TJsonRef value = ReadDialectDocument(tokenizer, body, strict);
  if (tokenizer.ErrorCode != peNone) return {};
  if (!partial && !StoppedAtTerminator(body, tokenizer.Consumed)) return {};
  return value;
}

std::string ToJsonTextUtf8(IJsonValue& value, bool indent, bool escape) {
  return Utf16ToUtf8(value.ToJsonText(indent, escape));
}

std::string ToTextUtf8(IJsonValue& value) { return Utf16ToUtf8(value.ToText()); }

TJsonRef GetAtUtf8(IJsonValue& root, std::string_view path) { return root.GetAt(Utf8ToUtf16(path)); }

std::string GetTextAtUtf8(IJsonValue& root, std::string_view path) {
  return Utf16ToUtf8(root.GetTextAt(Utf8ToUtf16(path)));
}

void PutAtUtf8(IJsonValue& root, std::string_view path, const TJsonRef& value) { root.PutAt(Utf8ToUtf16(path), value); }

TJsonRef DeleteAtUtf8(IJsonValue& root, std::string_view path) { return root.DeleteAt(Utf8ToUtf16(path)); }

}  // namespace trellis
