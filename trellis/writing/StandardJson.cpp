// The text entry points of standard JSON output (StandardJson.h); WriteJson itself is
// the serializer's, in Serializer.cpp.
#include "trellis/writing/StandardJson.h"

#include <stdexcept>

#include "trellis/model/Utf8.h"
#include "trellis/writing/JsonWriterString.h"

namespace trellis {

namespace {

// A text longer than the string sink holds (2^31 - 1 units) is the sink refusing a
// write, as any sink may: weSinkFailed, and no text.
TJsonWriteResult WriteIntoString(IJsonValue& value, TJsonWriterString& sink, const TJsonWriteOptions& options) {
  try {
    return WriteJson(value, sink, options);
  } catch (const std::length_error&) {
    return {weSinkFailed, {}};
  }
}

}  // namespace

std::u16string ToJsonText(IJsonValue& value, const TJsonWriteOptions& options, TJsonWriteResult& result) {
  TJsonWriterString sink;
  result = WriteIntoString(value, sink, options);
  return result ? sink.CopyText() : std::u16string();
}

std::u16string ToJsonText(IJsonValue& value, const TJsonWriteOptions& options) {
  TJsonWriteResult result;
  return ToJsonText(value, options, result);
}

// Every unit of the text is half of a pair or outside the surrogates, so the
// conversion is exact; it reads the sink's text where it lies.
std::string ToJsonTextUtf8(IJsonValue& value, const TJsonWriteOptions& options, TJsonWriteResult& result) {
  TJsonWriterString sink;
  result = WriteIntoString(value, sink, options);
  return result ? Utf16ToUtf8(sink.View()) : std::string();
}

std::string ToJsonTextUtf8(IJsonValue& value, const TJsonWriteOptions& options) {
  TJsonWriteResult result;
  return ToJsonTextUtf8(value, options, result);
}

}  // namespace trellis
