// The output sink, its targets and the writing of values; see Output.h.
#include "tools/trellis/Output.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/File.h"
#include "trellis/model/CodePage.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/writing/StandardJson.h"

namespace trellis::cli {

namespace {

constexpr std::size_t BlockUnits = 1 << 15;

class TStreamTarget final : public TByteTarget {
 public:
  explicit TStreamTarget(std::FILE* stream) : Stream(stream) {}
  bool Put(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), Stream) == bytes.size();
  }
  bool Flush() override { return std::fflush(Stream) == 0; }

 private:
  std::FILE* const Stream;
};

class TTextTarget final : public TByteTarget {
 public:
  explicit TTextTarget(std::string& text) : Text(text) {}
  bool Put(std::string_view bytes) override {
    Text += bytes;
    return true;
  }

 private:
  std::string& Text;
};

class TFileTarget final : public TByteTarget {
 public:
  explicit TFileTarget(TPlatformFile& file) : File(file) {}
  bool Put(std::string_view bytes) override {
    errno = 0;
    if (bytes.empty()) return true;
    return File.Write(bytes.data(), static_cast<std::int32_t>(bytes.size())) == static_cast<std::int32_t>(bytes.size());
  }

 private:
  TPlatformFile& File;
};

// Where the walk below is: a step from the parent's place, a member's name or an
// element's position; the path is spelt out only for a refused value.
struct TWalkPlace {
  const TWalkPlace* Parent = nullptr;
  std::u16string_view Name;
  std::int32_t Index = -1;  // -1 for a member
};

// The path of a place in the writer's form: "name" first, then ".name" and "[i]".
std::string PathOf(const TWalkPlace* step) {
  if (!step || !step->Parent) return "(document)";
  std::vector<const TWalkPlace*> steps;
  for (; step->Parent; step = step->Parent) steps.push_back(step);
  std::string path;
  for (auto at = steps.rbegin(); at != steps.rend(); ++at) {
    if ((*at)->Index >= 0)
      path += "[" + std::to_string((*at)->Index) + "]";
    else
      path += (path.empty() ? "" : ".") + Utf16ToUtf8((*at)->Name);
  }
  return path;
}

bool HasEntries(IJsonValue& container) {
  if (const TJsonArray* elements = container.ToArray()) return elements->ElementCount() > 0;
  const TJsonTableString* table = container.ToTable();
  return table && table->EntryCount() > 0;
}

// Whether a value may be refused: a container or a double (the rest always writes).
bool MayBeRefused(IJsonValue* value) {
  if (!value) return false;
  const TJsonValueKind kind = value->GetKind();
  return kind == skArray || kind == skObject || kind == skDouble;
}

// The first value at or below `value` (at `step`, `level` containers deep) that the
// writer or the reader would refuse, with the reason; nothing when there is none.
std::optional<std::string> Refused(IJsonValue& value, std::int32_t level, std::int32_t levelLimit,
                                   const TWalkPlace& step) {
  const TJsonValueKind kind = value.GetKind();
  if (kind == skDouble) {
    if (std::isfinite(value.ToDouble())) return std::nullopt;
    return PathOf(&step) + ": a number standard JSON cannot hold (an infinity or a NaN)";
  }
  if (kind != skArray && kind != skObject) return std::nullopt;
  if (level + 1 >= levelLimit && HasEntries(value)) {  // its entries would lie past the limit
    return PathOf(&step) + ": nested deeper than the reader's limit of " + std::to_string(levelLimit) + " levels";
  }
  const TJsonRef held(&value);
  if (kind == skArray) {
    for (const TJsonElement& element : Elements(held)) {
      if (!MayBeRefused(element.Value)) continue;
      if (auto why = Refused(*element.Value, level + 1, levelLimit, TWalkPlace{&step, {}, element.Index})) return why;
    }
  } else {
    for (const TJsonMember& member : Members(held)) {
      if (!MayBeRefused(member.Value)) continue;
      if (auto why = Refused(*member.Value, level + 1, levelLimit, TWalkPlace{&step, member.Name})) return why;
    }
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<TByteTarget> StreamTarget(std::FILE* stream) { return std::make_unique<TStreamTarget>(stream); }
std::unique_ptr<TByteTarget> TextTarget(std::string& text) { return std::make_unique<TTextTarget>(text); }
std::unique_ptr<TByteTarget> FileTarget(TPlatformFile& file) { return std::make_unique<TFileTarget>(file); }

TOutputSink::TOutputSink(std::unique_ptr<TByteTarget> target, std::string name, const TWriteSettings& settings)
    : Target(std::move(target)), Name(std::move(name)), Ansi(settings.Ansi) {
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
    Send(false);
    if (count > BlockUnits) {  // a long run goes out in blocks of its own
      for (; count > BlockUnits; chars += BlockUnits, count -= BlockUnits) {
        Units.append(chars, BlockUnits);
        Send(false);
      }
    }
  }
  Units.append(chars, count);
}

// Encodes the held units and writes them; a high surrogate at the end waits for the
// unit that completes it, unless this is the last flush.
void TOutputSink::Send(bool all) {
  if (FailedWith || Units.empty()) return;
  const std::size_t held = !all && IsHighSurrogate(Units.back()) ? 1 : 0;
  const std::u16string_view text(Units.data(), Units.size() - held);
  const std::string bytes = Ansi ? WideToAnsi(text) : Utf16ToUtf8(text);
  if (!Target->Put(bytes)) FailedWith = errno ? errno : EIO;
  Units.erase(0, Units.size() - held);
}

void TOutputSink::WriteBytes(std::string_view bytes) {
  Send(true);
  if (!FailedWith && !bytes.empty() && !Target->Put(bytes)) FailedWith = errno ? errno : EIO;
}

void TOutputSink::Flush() {
  Send(true);
  if (!FailedWith && !Target->Flush()) FailedWith = errno ? errno : EIO;
}

void TOutputSink::Finish() {
  Flush();
  if (FailedWith) throw TOutputError(Name + ": " + std::strerror(FailedWith));
}

std::string WriteRefusal(IJsonValue& value, std::int32_t levelLimit) {
  return Refused(value, 0, levelLimit, TWalkPlace{}).value_or("");
}

void WriteValue(IJsonValue& value, TOutputSink& sink, const TWriteSettings& settings, std::int32_t levelLimit) {
  if (const std::string why = WriteRefusal(value, levelLimit); !why.empty()) throw TOutputError(why);
  TJsonWriteOptions options;
  options.Indent = settings.Indent;
  options.Members = settings.SortKeys ? moByName : moInput;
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
