// The output sink and the writing of values; see Output.h.
#include "tools/trellis/Output.h"

#include <cerrno>
#include <cstring>

#include "trellis/model/CodePage.h"
#include "trellis/model/Utf8.h"
#include "trellis/writing/StandardJson.h"

namespace trellis::cli {

namespace {

constexpr std::size_t BlockUnits = 1 << 15;

bool IsHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit < 0xDC00; }

}  // namespace

TOutputSink::TOutputSink(std::FILE* stream, std::string name, const TWriteSettings& settings)
    : Stream(stream), Name(std::move(name)), Ansi(settings.Ansi) {
  Units.reserve(BlockUnits + 64);
}

std::int32_t TOutputSink::WriteChars(const char16_t* chars, std::int32_t count) {
  if (FailedWith) return -1;
  if (count <= 0) return 0;
  Append(chars, static_cast<std::size_t>(count));
  return count;
}

void TOutputSink::Append(const char16_t* chars, std::size_t count) {
  if (Units.size() + count > BlockUnits) {
    Flush(false);
    if (count > BlockUnits) {  // a long run goes out in blocks of its own
      for (; count > BlockUnits; chars += BlockUnits, count -= BlockUnits) {
        Units.append(chars, BlockUnits);
        Flush(false);
      }
    }
  }
  Units.append(chars, count);
}

// Encodes the held units and writes them; a high surrogate at the end waits for the
// unit that completes it, unless this is the last flush.
void TOutputSink::Flush(bool all) {
  if (FailedWith || Units.empty()) return;
  const std::size_t held = !all && IsHighSurrogate(Units.back()) ? 1 : 0;
  const std::u16string_view text(Units.data(), Units.size() - held);
  const std::string bytes = Ansi ? WideToAnsi(text) : Utf16ToUtf8(text);
  if (std::fwrite(bytes.data(), 1, bytes.size(), Stream) != bytes.size()) FailedWith = errno ? errno : EIO;
  Units.erase(0, Units.size() - held);
}

void TOutputSink::Finish() {
  Flush(true);
  if (!FailedWith && std::fflush(Stream) != 0) FailedWith = errno ? errno : EIO;
  if (FailedWith) throw TOutputError(Name + ": " + std::strerror(FailedWith));
}

void WriteValue(IJsonValue& value, TOutputSink& sink, const TWriteSettings& settings) {
  TJsonWriteOptions options;
  options.Indent = settings.Indent;
  options.Members = settings.SortKeys ? moByName : moTable;
  options.Ascii = settings.Ascii;
  const TJsonWriteResult result = WriteJson(value, sink, options);
  const std::string where = result.Path.empty() ? "(document)" : Utf16ToUtf8(result.Path);
  switch (result.Error) {
    case weNone: break;
    case weNotFinite: throw TOutputError(where + ": a number standard JSON cannot hold (an infinity or a NaN)");
    case weTooDeep: throw TOutputError(where + ": nested too deeply to be written");
    case weNoText: throw TOutputError(where + ": a method value, which has no JSON text");
    case weSinkFailed: return;  // Finish reports the failed write
  }
  sink.Write(u"\n");
}

}  // namespace trellis::cli
