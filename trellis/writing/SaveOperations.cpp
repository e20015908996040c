// The save operations of a value: into a byte stream, a new file or a socket, and
// the measuring of its text. Each makes its own writer on the caller's target and
// calls WriteTo once.
//
// A save fails when WriteTo answers negatively or when any write on the way was
// refused or taken only in part (a full disk, a closed peer): the writer remembers
// that. A failed stream save gives the stream back the size it had before the save,
// so what the caller had in it survives.
#include <limits>

#include "trellis/model/JsonValue.h"
#include "trellis/writing/detail/FileStream.h"
#include "trellis/writing/detail/StreamWriters.h"

namespace trellis {

namespace {

std::int32_t ClampedSize(std::int64_t size) {
  if (size < 0) return 0;
  return size > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(size);
}

template <class Writer>
std::int32_t SaveThrough(TJsonValue& value, TJsonByteStream& stream, bool indent, bool escape) {
  Writer writer(stream);
  std::int32_t result;
  try {
    result = value.WriteTo(writer, indent, escape, 0);
  } catch (...) {
    writer.Discard();  // an error from the stream or the heap leaves the stream as it was, too
    throw;
  }
  if (result < 0 || writer.Failed()) {
    writer.Discard();
    return 0;
  }
  return ClampedSize(stream.Size());
}

}  // namespace

// Escape on writes one byte per unit, escape off UTF-16 little-endian.
std::int32_t TJsonValue::SaveToStream(TJsonByteStream& stream, bool indent, bool escape) {
  if (escape) return SaveThrough<TJsonAnsiWriterStream>(*this, stream, indent, escape);
  return SaveThrough<TJsonUnicodeWriterStream>(*this, stream, indent, escape);
}

// The file is created anew (raising std::system_error when it cannot be) and closed
// when the stream goes out of scope, on every path.
std::int32_t TJsonValue::SaveToFile(const std::string& fileName, bool indent, bool escape) {
  TJsonFileStream file(fileName);
  return SaveToStream(file, indent, escape);
}

std::int32_t TJsonValue::SaveToSocket(TJsonSocket socket, bool indent, bool escape) {
  TJsonWriterSock writer(socket);
  const std::int32_t result = WriteTo(writer, indent, escape, 0);
  if (result < 0 || writer.Failed()) return 0;
  return writer.SentTotal;
}

std::int32_t TJsonValue::MeasureText(bool indent, bool escape) {
  TJsonWriterFake writer;
  const std::int32_t result = WriteTo(writer, indent, escape, 0);
  if (result < 0 || writer.Failed()) return 0;
  return writer.CharTotal;
}

}  // namespace trellis
