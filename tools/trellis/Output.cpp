// The output sink and the writing of values; see Output.h.
#include "tools/trellis/Output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "trellis/model/CodePage.h"
#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/Utf8.h"
#include "trellis/writing/JsonWriterString.h"

namespace trellis::cli {

namespace {

constexpr std::size_t BlockUnits = 1 << 15;

bool IsHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit < 0xDC00; }

// Code point order of UTF-16 texts: units of surrogate pairs (above U+FFFF) go after
// every unit of the basic plane.
bool PrecedesByCodePoint(std::u16string_view a, std::u16string_view b) noexcept {
  const auto key = [](char16_t unit) -> std::uint32_t {
    if (unit >= 0xD800 && unit < 0xE000) return unit + 0x2000u;
    if (unit >= 0xE000) return unit - 0x800u;
    return unit;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return key(x) < key(y); });
}

// The engine's text of `value` written at `level`.
std::u16string EngineText(IJsonValue& value, bool indent, std::int32_t level) {
  TJsonWriterString text;
  value.WriteTo(text, indent, false, level);
  return text.CopyText();
}

// The pieces of the engine's layout around the members of an object and the elements
// of an array written at one level, taken from the engine's own text of a small object
// and array, so that sorted output is laid out exactly as the engine lays out text.
struct TLayout {
  std::u16string ObjectOpen, Colon, MemberSeparator, ObjectClose;
  std::u16string ArrayOpen, ElementSeparator, ArrayClose;

  TLayout(bool indent, std::int32_t level) {
    TJsonRef object = TJsonRef(TJsonValue::Make(skObject));
    object->PutAt(u"a", TJsonRef(TJsonValue::Make(skNull)));
    object->PutAt(u"b", TJsonRef(TJsonValue::Make(skNull)));
    // {"a":null,"b":null} in whatever order, with the engine's breaks and spaces.
    const std::u16string text = EngineText(*object, indent, level);
    const std::size_t name = text.find(u'"');
    const std::size_t first = text.find(u"null");
    const std::size_t next = text.find(u'"', first);
    const std::size_t last = text.rfind(u"null");
    ObjectOpen = text.substr(0, name);
    Colon = text.substr(name + 3, first - name - 3);
    MemberSeparator = text.substr(first + 4, next - first - 4);
    ObjectClose = text.substr(last + 4);

    TJsonRef array = TJsonRef(TJsonValue::Make(skArray));
    array->ToArray()->AppendElement(TJsonRef(TJsonValue::Make(skNull)));
    array->ToArray()->AppendElement(TJsonRef(TJsonValue::Make(skNull)));
    const std::u16string items = EngineText(*array, indent, level);
    const std::size_t one = items.find(u"null");
    const std::size_t two = items.rfind(u"null");
    ArrayOpen = items.substr(0, one);
    ElementSeparator = items.substr(one + 4, two - one - 4);
    ArrayClose = items.substr(two + 4);
  }
};

// Writes a tree with every object's members in code point order of their names. The
// tool lays out only the containers, with the engine's pieces; every name and scalar
// is written by the engine.
class TSortedWriter {
 public:
  TSortedWriter(TOutputSink& sink, bool indent, bool escape) : Sink(sink), Indent(indent), Escape(escape) {}

  void Write(IJsonValue& value, std::int32_t level) {
    switch (value.GetKind()) {
      case skObject: return WriteObject(value, level);
      case skArray: return WriteArray(value, level);
      default: value.WriteTo(Sink, Indent, Escape, level);
    }
  }

 private:
  const TLayout& LayoutAt(std::int32_t level) {
    const auto at = static_cast<std::size_t>(Indent ? level : 0);
    while (Layouts.size() <= at) Layouts.emplace_back(Indent, static_cast<std::int32_t>(Layouts.size()));
    return Layouts[at];
  }

  // An absent member or element is written as null, as the engine writes it.
  void WriteItem(const TJsonRef& item, std::int32_t level) {
    if (item) return Write(*item, level);
    TJsonRef(TJsonValue::Make(skNull))->WriteTo(Sink, Indent, Escape, level);
  }

  void WriteObject(IJsonValue& object, std::int32_t level) {
    std::vector<std::pair<std::u16string, TJsonRef>> members;
    TJsonMemberIter iter;
    for (bool found = FindFirstMember(TJsonRef(&object), iter); found; found = FindNextMember(iter)) {
      if (!ValueIsKind(iter.Value, skMethod)) members.emplace_back(iter.Name, iter.Value);
    }
    EndMemberSearch(iter);
    if (members.empty()) return static_cast<void>(Sink.Write(u"{}"));
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return PrecedesByCodePoint(a.first, b.first); });
    const TLayout& layout = LayoutAt(level);
    Sink.Write(layout.ObjectOpen);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) Sink.Write(layout.MemberSeparator);
      TJsonRef(TJsonValue::Make(members[i].first))->WriteTo(Sink, Indent, Escape, level);
      Sink.Write(layout.Colon);
      WriteItem(members[i].second, level + 1);
    }
    Sink.Write(layout.ObjectClose);
  }

  void WriteArray(IJsonValue& array, std::int32_t level) {
    const TJsonArray* elements = array.ToArray();
    std::vector<TJsonRef> items;
    for (std::int32_t i = 0; i < elements->ElementCount(); ++i) {
      TJsonRef item = elements->GetElement(i);
      if (!ValueIsKind(item, skMethod)) items.push_back(std::move(item));
    }
    if (items.empty()) return static_cast<void>(Sink.Write(u"[]"));
    const TLayout& layout = LayoutAt(level);
    Sink.Write(layout.ArrayOpen);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) Sink.Write(layout.ElementSeparator);
      WriteItem(items[i], level + 1);
    }
    Sink.Write(layout.ArrayClose);
  }

  TOutputSink& Sink;
  const bool Indent;
  const bool Escape;
  std::deque<TLayout> Layouts;  // a deque: a level's layout stays where it is while deeper ones are added
};

}  // namespace

TOutputSink::TOutputSink(std::FILE* stream, std::string name, const TWriteSettings& settings)
    : Stream(stream),
      Name(std::move(name)),
      Reindent(settings.Indent.has_value()),
      IndentWidth(settings.Indent.value_or(0)),
      Ansi(settings.Ansi) {
  Units.reserve(BlockUnits + 64);
}

std::int32_t TOutputSink::WriteChars(const char16_t* chars, std::int32_t count) {
  if (FailedWith) return -1;
  if (count <= 0) return 0;
  const auto units = static_cast<std::size_t>(count);
  if (!Reindent) {
    Append(chars, units);
    return count;
  }
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = chars[i];
    if (unit == u'\r') continue;
    if (AtLineStart && unit == u' ') {
      Units.append(static_cast<std::size_t>(IndentWidth), u' ');
      continue;
    }
    AtLineStart = unit == u'\n';
    Units.push_back(unit);
  }
  if (Units.size() >= BlockUnits) Flush(false);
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
  const bool indent = settings.Indent.has_value();
  if (settings.SortKeys) {
    TSortedWriter(sink, indent, settings.Ascii).Write(value, 0);
  } else if (value.WriteTo(sink, indent, settings.Ascii, 0) < 0 && !sink.Failed()) {
    throw TOutputError("the value is nested too deeply to be written");
  }
  sink.Write(u"\n");
}

}  // namespace trellis::cli
