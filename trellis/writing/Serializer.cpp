// WriteTo, the serializer: writes a value and everything below it as JSON text into
// a sink. It borrows everything it walks (member entries through the table's own
// cursor, elements through ElementAt) and writes runs, never single units, so a
// string sink sees one block copy per literal piece, number or unescaped stretch.
//
// Two choices of this writer:
// - Depth: a tree nested more than MaxWriteDepth containers below the value being
//   written is refused rather than risking the stack (trees built by code can be a
//   million levels deep). The writing stops, every visiting flag is cleared, and
//   WriteTo answers -1, so ToJsonText gives the empty text and the save operations
//   report failure: never a silently shortened text.
// - Indentation: one space per level for every level from 1 up, natural at any
//   depth; levels below 1 get none and levels beyond MaxIndent (only reachable when
//   a caller starts at a huge level) get MaxIndent spaces, so a line's indentation
//   stays bounded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/writing/JsonWriter.h"
#include "trellis/writing/JsonWriterString.h"
#include "trellis/writing/NumberChars.h"

namespace trellis {

namespace {

constexpr int MaxWriteDepth = 1024;
constexpr int MaxIndent = 1024;
constexpr int StackCursorDepth = 32;

// A comma, CR LF, MaxIndent spaces and one unit more: a line break with what comes
// before and after it on the line is one write (see TSerializer::PutLine).
constexpr std::array<char16_t, 3 + MaxIndent + 1> LineTemplate = [] {
  std::array<char16_t, 3 + MaxIndent + 1> text{};
  text[0] = u',';
  text[1] = u'\r';
  text[2] = u'\n';
  for (std::size_t i = 3; i < text.size(); ++i) text[i] = u' ';
  return text;
}();

constexpr char16_t HexDigits[] = u"0123456789abcdef";

// Stretch scanning four UTF-16 units at a time in one 64-bit word: a lane test
// (lane - n) & ~lane & 0x8000 answers, over the whole word, whether any lane is
// below n, exactly, for n up to 0x8000. A word with a hit is then walked unit by unit.
constexpr std::uint64_t LaneOnes = 0x0001000100010001;
constexpr std::uint64_t LaneHighs = 0x8000800080008000;

constexpr std::uint64_t AnyLaneBelow(std::uint64_t word, char16_t limit) noexcept {
  return (word - LaneOnes * limit) & ~word & LaneHighs;
}
constexpr std::uint64_t AnyLaneIs(std::uint64_t word, char16_t unit) noexcept {
  return AnyLaneBelow(word ^ (LaneOnes * unit), 1);
}

std::uint64_t LoadLanes(const char16_t* units) noexcept {
  std::uint64_t word;
  std::memcpy(&word, units, sizeof word);
  return word;
}

// Needs an escape in the minimal form: the zero unit, the quote, the backslash.
constexpr bool IsPlainSpecial(char16_t unit) noexcept { return unit == 0 || unit == u'"' || unit == u'\\'; }

const char16_t* FindPlainSpecial(const char16_t* p, const char16_t* end) noexcept {
  for (; end - p >= 4; p += 4) {
    const std::uint64_t word = LoadLanes(p);
    if (AnyLaneBelow(word, 1) | AnyLaneIs(word, u'"') | AnyLaneIs(word, u'\\')) break;
  }
  while (p < end && !IsPlainSpecial(*p)) ++p;
  return p;
}

// Needs an escape in the pure-ASCII form: controls, units above 127, the quote, the
// backslash and the slash.
constexpr bool IsAsciiSpecial(char16_t unit) noexcept {
  return unit < 32 || unit > 127 || unit == u'"' || unit == u'\\' || unit == u'/';
}

const char16_t* FindAsciiSpecial(const char16_t* p, const char16_t* end) noexcept {
  constexpr std::uint64_t AboveAscii = LaneOnes * 0xFF80;
  for (; end - p >= 4; p += 4) {
    const std::uint64_t word = LoadLanes(p);
    if ((word & AboveAscii) | AnyLaneBelow(word, 32) | AnyLaneIs(word, u'"') | AnyLaneIs(word, u'\\') |
        AnyLaneIs(word, u'/'))
      break;
  }
  while (p < end && !IsAsciiSpecial(*p)) ++p;
  return p;
}

// Sets a value's visiting flag for the lifetime of the guard, so that it is cleared
// on every way out, an exception from the sink included.
class TVisitGuard {
 public:
  explicit TVisitGuard(TJsonValue& value) noexcept : Value(value) { Value.SetVisiting(true); }
  ~TVisitGuard() { Value.SetVisiting(false); }
  TVisitGuard(const TVisitGuard&) = delete;
  TVisitGuard& operator=(const TVisitGuard&) = delete;

 private:
  TJsonValue& Value;
};

// One writing run. `Sink` is TJsonWriterString (calls bound statically, inlined) or
// the TJsonWriter interface; `Access` reads a value's payload.
template <class Sink, class Access>
class TSerializer {
 public:
  TSerializer(Sink& sink, bool indent, bool escape) noexcept : Out(sink), Indent(indent), Escape(escape) {
    if constexpr (MergesLines) {
      if (Indent) Line = LineTemplate;  // only indented text has line breaks
    }
  }

  // Answers the result of the value's last write; TooDeep tells the caller that the
  // tree was refused.
  std::int32_t WriteValue(TJsonValue& value, std::int64_t level, int depth) {
    if (value.GetVisiting()) return Put(u"null", 4);
    TVisitGuard guard(value);
    switch (value.ValueKind()) {
      case skNull:
        return Put(u"null", 4);
      case skBoolean:
        return Access::Boolean(value) ? Put(u"true", 4) : Put(u"false", 5);
      case skDouble: {
        char16_t text[NumberCharsCapacity];
        return Put(text, DoubleToJsonChars(Access::Double(value), text));
      }
      case skCurrency: {
        char16_t text[NumberCharsCapacity];
        return Put(text, CurrencyToJsonChars(Access::Currency(value), text));
      }
      case skInteger: {
        char16_t text[NumberCharsCapacity];
        return Put(text, IntegerToJsonChars(Access::Integer(value), text));
      }
      case skString: {
        const std::u16string& text = Access::Text(value);
        Put(u"\"", 1);
        WriteBody(text.data(), text.size());
        Put(u"\"", 1);
        return 0;
      }
      case skObject:
        return WriteObject(value, level, depth);
      case skArray:
        return WriteArray(value, level, depth);
      case skMethod:
        return 0;
    }
    return 0;
  }

  bool TooDeep = false;

 private:
  std::int32_t Put(const char16_t* chars, std::int32_t count) { return Out.WriteChars(chars, count); }

  // A run of any length, in pieces that fit the sink's signed 32-bit count.
  void PutRun(const char16_t* chars, std::size_t count) {
    constexpr std::size_t MaxPiece = std::numeric_limits<std::int32_t>::max();
    while (count > MaxPiece) {
      Put(chars, static_cast<std::int32_t>(MaxPiece));
      chars += MaxPiece;
      count -= MaxPiece;
    }
    if (count > 0) Put(chars, static_cast<std::int32_t>(count));
  }

  // `before` (none when zero), a line break, the indentation of `level`, then `after`
  // (none when zero); answers the result of the last piece. The string sink gets
  // them as one write: the two units are put into this run's copy of the line
  // template for the write and taken out again. Other sinks get the three pieces as
  // separate writes, so what they answer stays piece by piece.
  std::int32_t PutLine(char16_t before, std::int64_t level, char16_t after) {
    const auto spaces = static_cast<std::int32_t>(level < 0 ? 0 : (level > MaxIndent ? MaxIndent : level));
    if constexpr (MergesLines) {
      char16_t* const start = before ? Line.data() : Line.data() + 1;
      char16_t* const tail = Line.data() + 3 + spaces;
      if (before) Line[0] = before;
      if (after) *tail = after;
      Put(start, static_cast<std::int32_t>(tail - start) + (after ? 1 : 0));
      Line[0] = u',';
      *tail = u' ';
      return after ? 1 : 2 + spaces;  // the string sink answers each write's length
    } else {
      if (before) Put(&before, 1);
      const std::int32_t result = Put(LineTemplate.data() + 1, 2 + spaces);
      return after ? Put(&after, 1) : result;
    }
  }

  // A method value, or a value already being written further up (a cycle).
  static bool IsSkipped(IJsonValue* entry) noexcept {
    if (!entry) return false;
    TJsonValue& value = *TJsonValue::Of(entry);
    return value.ValueKind() == skMethod || value.GetVisiting();
  }

  std::int32_t WriteObject(TJsonValue& value, std::int64_t level, int depth) {
    TJsonTableString* table = value.ToTable();
    if (!table || table->EntryCount() <= 0) return Put(u"{}", 2);
    if (depth >= MaxWriteDepth) {
      TooDeep = true;
      return -1;
    }
    Put(u"{", 1);
    if (Indent) ++level;
    if (depth < StackCursorDepth ? WriteMembersWithStackCursor(*table, level, depth)
                                 : WriteMembersWithHeapCursor(*table, level, depth))
      return -1;
    if (Indent) return PutLine(0, level - 1, u'}');
    return Put(u"}", 1);
  }

  // The cursor is large (it records a whole tree path), so only the outer levels keep
  // it in their stack frame; deeper levels take it from the heap and keep the
  // recursion's frames small.
  [[gnu::noinline]] bool WriteMembersWithStackCursor(const TJsonTableString& table, std::int64_t level, int depth) {
    TJsonAvlIterator cursor(table);
    return WriteMembers(cursor, level, depth);
  }
  [[gnu::noinline]] bool WriteMembersWithHeapCursor(const TJsonTableString& table, std::int64_t level, int depth) {
    const auto cursor = std::make_unique<TJsonAvlIterator>(table);
    return WriteMembers(*cursor, level, depth);
  }

  // Writes the members in member order; true when the tree was refused as too deep.
  bool WriteMembers(TJsonAvlIterator& cursor, std::int64_t level, int depth) {
    bool written = false;
    cursor.Rewind();
    for (TJsonAvlEntry* entry = cursor.CurrentEntry(); entry; cursor.Advance(), entry = cursor.CurrentEntry()) {
      IJsonValue* member = entry->MemberValue;
      if (IsSkipped(member)) continue;
      if (Indent)
        PutLine(written ? u',' : 0, level, u'"');
      else if (written)
        Put(u",\"", 2);
      else
        Put(u"\"", 1);
      written = true;
      WriteBody(entry->MemberName.data(), entry->MemberName.size());
      if (Indent)
        Put(u"\": ", 3);
      else
        Put(u"\":", 2);
      if (!member) {
        Put(u"null", 4);
        continue;
      }
      WriteValue(*TJsonValue::Of(member), level, depth + 1);
      if (TooDeep) return true;
    }
    return false;
  }

  std::int32_t WriteArray(TJsonValue& value, std::int64_t level, int depth) {
    TJsonArray* elements = value.ToArray();
    if (!elements || elements->ElementCount() <= 0) return Put(u"[]", 2);
    if (depth >= MaxWriteDepth) {
      TooDeep = true;
      return -1;
    }
    if (Indent)
      PutLine(u'[', ++level, 0);
    else
      Put(u"[", 1);
    bool written = false;
    for (std::int32_t index = 0; index < elements->ElementCount(); ++index) {
      IJsonValue* element = elements->ElementAt(index);
      if (IsSkipped(element)) continue;
      if (written) Put(u",", 1);
      written = true;
      if (!element) {
        Put(u"null", 4);
        continue;
      }
      WriteValue(*TJsonValue::Of(element), level, depth + 1);
      if (TooDeep) return -1;
    }
    return Put(u"]", 1);
  }

  void WriteBody(const char16_t* text, std::size_t length) {
    if (Escape)
      WriteEscaped(text, length);
    else
      WritePlain(text, length);
  }

  // Pure ASCII: printable ASCII stays, the usual controls, quote, backslash and slash
  // get their short escapes, everything else a \u escape per UTF-16 unit.
  void WriteEscaped(const char16_t* text, std::size_t length) {
    const char16_t* end = text + length;
    for (const char16_t* run = text;;) {
      const char16_t* p = FindAsciiSpecial(run, end);
      PutRun(run, static_cast<std::size_t>(p - run));
      if (p == end) return;
      const char16_t unit = *p;
      run = p + 1;
      char16_t escape[6] = {u'\\', 0, 0, 0, 0, 0};
      std::int32_t escapeLength = 2;
      switch (unit) {
        case 8: escape[1] = u'b'; break;
        case 9: escape[1] = u't'; break;
        case 10: escape[1] = u'n'; break;
        case 12: escape[1] = u'f'; break;
        case 13: escape[1] = u'r'; break;
        case u'"': escape[1] = u'"'; break;
        case u'\\': escape[1] = u'\\'; break;
        case u'/': escape[1] = u'/'; break;
        default:
          escape[1] = u'u';
          escape[2] = HexDigits[(unit >> 12) & 15];
          escape[3] = HexDigits[(unit >> 8) & 15];
          escape[4] = HexDigits[(unit >> 4) & 15];
          escape[5] = HexDigits[unit & 15];
          escapeLength = 6;
      }
      Put(escape, escapeLength);
    }
  }

  // Minimal: only the zero unit, the quote and the backslash are escaped.
  void WritePlain(const char16_t* text, std::size_t length) {
    const char16_t* end = text + length;
    for (const char16_t* run = text;;) {
      const char16_t* p = FindPlainSpecial(run, end);
      PutRun(run, static_cast<std::size_t>(p - run));
      if (p == end) return;
      run = p + 1;
      if (*p == 0)
        Put(u"\\u0000", 6);
      else if (*p == u'"')
        Put(u"\\\"", 2);
      else
        Put(u"\\\\", 2);
    }
  }

  static constexpr bool MergesLines = std::is_same_v<Sink, TJsonWriterString>;
  Sink& Out;
  std::array<char16_t, LineTemplate.size()> Line;  // this run's line template, when indenting
  const bool Indent;
  const bool Escape;
};

template <class Access, class Sink>
std::int32_t WriteTree(TJsonValue& value, Sink& sink, bool indent, bool escape, std::int32_t level) {
  TSerializer<Sink, Access> serializer(sink, indent, escape);
  const std::int32_t result = serializer.WriteValue(value, level, 0);
  return serializer.TooDeep ? -1 : result;
}

}  // namespace

std::int32_t TJsonValue::WriteTo(TJsonWriter& writer, bool indent, bool escape, std::int32_t level) {
  // Reads the payload; as a local class it shares this operation's access to it.
  struct Access {
    static bool Boolean(const TJsonValue& value) noexcept { return value.Payload.BooleanValue; }
    static double Double(const TJsonValue& value) noexcept { return value.Payload.DoubleValue; }
    static TJsonCurrency Currency(const TJsonValue& value) noexcept { return {value.Payload.CurrencyValue}; }
    static std::int64_t Integer(const TJsonValue& value) noexcept { return value.Payload.IntegerValue; }
    static const std::u16string& Text(const TJsonValue& value) noexcept { return *value.Payload.Text; }
  };
  if (auto* text = dynamic_cast<TJsonWriterString*>(&writer)) return WriteTree<Access>(*this, *text, indent, escape, level);
  return WriteTree<Access>(*this, writer, indent, escape, level);
}

}  // namespace trellis
