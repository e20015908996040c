// The save operations of a value: into a byte stream, a new file or a socket, and
// the measuring of its text. Each makes its own writer on the caller's target and
// calls WriteTo once.
//
// A save fails when WriteTo answers negatively or when any write on the way was
// refused or taken only in part (a full disk, a closed peer): the writer remembers
// that.
//
// A tree the serializer refuses (one nested too deep) is found by a first writing
// into a sink that keeps nothing, so a stream save refuses it before a byte reaches
// the stream. A stream that fails part-way is given back the size it had before the
// save: what it held before the save's position survives, and so does what lay
// beyond the last byte written; but the bytes from the save's position on that the
// save had already written over hold the beginning of the text. A stream
// positioned at its end, as for appending, therefore keeps exactly what it had.
#include <limits>

#include "trellis/model/JsonValue.h"
#include "trellis/writing/detail/FileStream.h"
#include "trellis/writing/detail/StreamWriters.h"

namespace trellis {

namespace {

// Takes every write and keeps nothing.
class TJsonWriterNull final : public TJsonWriter {
 public:
  std::int32_t WriteChars(const char16_t*, std::int32_t count) override { return count > 0 ? count : 0; }
  void Discard() override {}
};

// Whether the serializer writes this tree at all: its verdict does not depend on
// the sink, so a sink that keeps nothing asks it without touching the target.
bool IsWritable(TJsonValue& value, bool indent, bool escape) {
  TJsonWriterNull probe;
  return value.WriteTo(probe, indent, escape, 0) >= 0;
}

std::int32_t ClampedSize(std::int64_t size) {
  if (size < 0) return 0;
  return size > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(size);
}

// Writes the value's text into the stream; false when the save failed, after the
// writer gave the stream back its size.
template <class Writer>
bool WriteThrough(TJsonValue& value, TJsonByteStream& stream, bool indent, bool escape) {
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
    return false;
  }
  return true;
}

// Escape on writes one byte per unit, escape off UTF-16 little-endian.
bool WriteSaved(TJsonValue& value, TJsonByteStream& stream, bool indent, bool escape) {
  if (escape) return WriteThrough<TJsonAnsiWriterStream>(value, stream, indent, escape);
  return WriteThrough<TJsonUnicodeWriterStream>(value, stream, indent, escape);
}

}  // namespace

std::int32_t TJsonValue::SaveToStream(TJsonByteStream& stream, bool indent, bool escape) {
  if (!IsWritable(*this, indent, escape) || !WriteSaved(*this, stream, indent, escape)) return 0;
  return ClampedSize(stream.Size());
}

// The file is opened (raising std::system_error when it cannot be) and closed when
// the stream goes out of scope, on every path. A regular file's text goes to a new
// file that replaces it only once complete, so a failed save, a tree too deep
// included, leaves it as it was; a device or FIFO is written as a stream is. A file
// replaced or removed by someone else during the save (or a new name taken) is left
// alone, and the commit raises std::system_error saying so.
std::int32_t TJsonValue::SaveToFile(const std::string& fileName, bool indent, bool escape) {
  TJsonFileStream file(fileName);
  if (file.WritesInPlace()) return SaveToStream(file, indent, escape);
  if (!WriteSaved(*this, file, indent, escape)) return 0;
  const std::int64_t size = file.Size();
  return file.Commit() ? ClampedSize(size) : 0;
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
