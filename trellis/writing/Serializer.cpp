// WriteTo, the serializer: writes a value and everything below it as JSON text into
// a sink. It borrows everything it walks (member entries in an in-order walk of the
// table, elements through ElementAt) and writes runs, never single units. The string
// sink is written in place: a member's head (separator, line break, indentation and
// name), a number or a string with nothing to escape is one reservation of the sink.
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
constexpr int StackPathDepth = 32;

// The member-order walk keeps the path from the root to the current entry; this is
// room for any height an AVL tree of 2^31 entries reaches.
constexpr int MaxTablePath = TJsonAvlIterator::MaxDepth;

// CR LF and MaxIndent spaces: every line break with its indentation is a piece of it.
// It is long enough that a fixed block of BreakBlock units can be read from it at
// any indentation.
constexpr int BreakBlock = 16;
constexpr std::array<char16_t, 2 + MaxIndent + BreakBlock> LineBreak = [] {
  std::array<char16_t, 2 + MaxIndent + BreakBlock> text{};
  text[0] = u'\r';
  text[1] = u'\n';
  for (std::size_t i = 2; i < text.size(); ++i) text[i] = u' ';
  return text;
}();

// Writes CR LF and `spaces` spaces (0..MaxIndent) at `out`, which has room for
// BreakBlock more units past them, and answers the end. Short breaks are one
// fixed-size copy.
char16_t* PutBreak(char16_t* out, std::int32_t spaces) noexcept {
  const std::int32_t length = 2 + spaces;
  if (length <= BreakBlock)
    std::memcpy(out, LineBreak.data(), BreakBlock * sizeof(char16_t));
  else
    std::memcpy(out, LineBreak.data(), static_cast<std::size_t>(length) * sizeof(char16_t));
  return out + length;
}

// Copies `count` units; short runs unit by unit, long ones as a block.
char16_t* PutUnits(char16_t* out, const char16_t* units, std::size_t count) noexcept {
  if (count <= 8) {
    for (std::size_t i = 0; i < count; ++i) out[i] = units[i];
  } else {
    std::memcpy(out, units, count * sizeof(char16_t));
  }
  return out + count;
}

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

// One writing run. `Sink` is TJsonWriterString (written in place, calls bound
// statically and inlined) or the TJsonWriter interface (piece by piece); `Access`
// reads a value's payload.
template <class Sink, class Access>
class TSerializer {
 public:
  TSerializer(Sink& sink, bool indent, bool escape) noexcept : Out(sink), Indent(indent), Escape(escape) {}

  // Answers the result of the value's last write; TooDeep tells the caller that the
  // tree was refused.
  std::int32_t WriteValue(TJsonValue& value, std::int64_t level, int depth) {
    if (value.GetVisiting()) return Put(u"null", 4);
    switch (value.ValueKind()) {
      case skObject: {
        TVisitGuard guard(value);
        return WriteObject(value, level, depth);
      }
      case skArray: {
        TVisitGuard guard(value);
        return WriteArray(value, level, depth);
      }
      default:
        break;
    }
    // A scalar contains nothing, so nothing can meet it while it is being written
    // but a sink that looks: only the interface's sinks see it flagged.
    if constexpr (!IsStringSink) {
      TVisitGuard guard(value);
      return WriteScalar(value);
    }
    return WriteScalar(value);
  }

  bool TooDeep = false;

 private:
  std::int32_t WriteScalar(TJsonValue& value) {
    switch (value.ValueKind()) {
      case skNull:
        return Put(u"null", 4);
      case skBoolean:
        return Access::Boolean(value) ? Put(u"true", 4) : Put(u"false", 5);
      case skDouble:
        return PutNumber([&](char16_t* out) { return DoubleToJsonChars(Access::Double(value), out); });
      case skCurrency:
        return PutNumber([&](char16_t* out) { return CurrencyToJsonChars(Access::Currency(value), out); });
      case skInteger:
        return PutNumber([&](char16_t* out) { return IntegerToJsonChars(Access::Integer(value), out); });
      case skString: {
        const std::u16string& text = Access::Text(value);
        WriteString(text.data(), text.size());
        return 0;
      }
      default:
        return 0;  // a method value writes nothing
    }
  }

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

  // A number text made by `format` (which answers its length), formatted straight
  // into the string sink.
  template <class Format>
  std::int32_t PutNumber(Format format) {
    if constexpr (IsStringSink) {
      const std::int32_t length = format(Out.Reserve(NumberCharsCapacity));
      Out.Commit(length);
      return length;
    } else {
      char16_t text[NumberCharsCapacity];
      return Put(text, format(text));
    }
  }

  static std::int32_t SpacesOf(std::int64_t level) noexcept {
    return static_cast<std::int32_t>(level < 0 ? 0 : (level > MaxIndent ? MaxIndent : level));
  }

  // `before` (none when zero), a line break, the indentation of `level`, then `after`
  // (none when zero); answers the result of the last piece. The string sink gets
  // them as one write and answers as it would have for the pieces; other sinks get
  // the pieces as separate writes, so what they answer stays piece by piece.
  std::int32_t PutLine(char16_t before, std::int64_t level, char16_t after) {
    const std::int32_t spaces = SpacesOf(level);
    if constexpr (IsStringSink) {
      char16_t* const out = Out.Reserve(spaces + BreakBlock + 2);
      char16_t* at = out;
      if (before) *at++ = before;
      at = PutBreak(at, spaces);
      if (after) *at++ = after;
      Out.Commit(static_cast<std::int32_t>(at - out));
      return after ? 1 : 2 + spaces;
    } else {
      if (before) Put(&before, 1);
      const std::int32_t result = Put(LineBreak.data(), 2 + spaces);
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
    if (depth < StackPathDepth ? WriteMembersWithStackPath(*table, level, depth)
                               : WriteMembersWithHeapPath(*table, level, depth))
      return -1;
    if (Indent) return PutLine(0, level - 1, u'}');
    return Put(u"}", 1);
  }

  // The walk's path takes room for the tallest table, so only the outer levels keep
  // it in their stack frame; deeper levels take it from the heap and keep the
  // recursion's frames small.
  [[gnu::noinline]] bool WriteMembersWithStackPath(const TJsonTableString& table, std::int64_t level, int depth) {
    TJsonAvlEntry* path[MaxTablePath];
    return WriteMembers(table, path, level, depth);
  }
  [[gnu::noinline]] bool WriteMembersWithHeapPath(const TJsonTableString& table, std::int64_t level, int depth) {
    const auto path = std::make_unique_for_overwrite<TJsonAvlEntry*[]>(MaxTablePath);
    return WriteMembers(table, path.get(), level, depth);
  }

  // Writes the members in member order, the in-order walk of the table with the
  // entries above the current one kept in `path`; true when the tree was refused as
  // too deep. Each entry's value is fetched ahead when the walk first passes the entry.
  bool WriteMembers(const TJsonTableString& table, TJsonAvlEntry** path, std::int64_t level, int depth) {
    bool first = true;
    int height = 0;
    TJsonAvlEntry* entry = table.RootEntry();
    for (;;) {
      for (; entry; entry = entry->LessChild) {
        __builtin_prefetch(entry->MemberValue);
        path[height++] = entry;
      }
      if (height == 0) return false;
      entry = path[--height];
      IJsonValue* member = entry->MemberValue;
      if (!IsSkipped(member)) {
        WriteMemberHead(first, level, entry->MemberName);
        first = false;
        if (!member) {
          Put(u"null", 4);
        } else {
          WriteValue(*TJsonValue::Of(member), level, depth + 1);
          if (TooDeep) return true;
        }
      }
      entry = entry->GreaterChild;
    }
  }

  // A comma unless `first`, for indented text a line break and the indentation of
  // `level`, then the quoted name and its colon (and a space when indenting).
  void WriteMemberHead(bool first, std::int64_t level, const std::u16string& name) {
    const char16_t* const begin = name.data();
    const char16_t* const end = begin + name.size();
    const char16_t* const special = FindSpecial(begin, end);
    if constexpr (IsStringSink) {
      if (special == end && name.size() <= MaxDirectRun) {
        const std::int32_t spaces = Indent ? SpacesOf(level) : 0;
        char16_t* const out = Out.Reserve(static_cast<std::int32_t>(name.size()) + spaces + BreakBlock + 6);
        char16_t* at = out;
        if (!first) *at++ = u',';
        if (Indent) at = PutBreak(at, spaces);
        *at++ = u'"';
        at = PutUnits(at, begin, name.size());
        *at++ = u'"';
        *at++ = u':';
        if (Indent) *at++ = u' ';
        Out.Commit(static_cast<std::int32_t>(at - out));
        return;
      }
    }
    if (Indent)
      PutLine(first ? 0 : u',', level, u'"');
    else if (first)
      Put(u"\"", 1);
    else
      Put(u",\"", 2);
    WriteBody(begin, special, end);
    if (Indent)
      Put(u"\": ", 3);
    else
      Put(u"\":", 2);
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
    const std::int32_t count = elements->ElementCount();
    for (std::int32_t index = 0; index < count; ++index) {
      if (count - index > ElementsAhead) __builtin_prefetch(elements->ElementAt(index + ElementsAhead));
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

  // A string value: quoted, and for the string sink one write when nothing in it
  // needs an escape.
  void WriteString(const char16_t* text, std::size_t length) {
    const char16_t* const end = text + length;
    const char16_t* const special = FindSpecial(text, end);
    if constexpr (IsStringSink) {
      if (special == end && length <= MaxDirectRun) {
        char16_t* const out = Out.Reserve(static_cast<std::int32_t>(length) + 2);
        char16_t* at = out;
        *at++ = u'"';
        at = PutUnits(at, text, length);
        *at++ = u'"';
        Out.Commit(static_cast<std::int32_t>(at - out));
        return;
      }
    }
    Put(u"\"", 1);
    WriteBody(text, special, end);
    Put(u"\"", 1);
  }

  // The first unit from `p` on that the chosen escaping form escapes.
  const char16_t* FindSpecial(const char16_t* p, const char16_t* end) const noexcept {
    return Escape ? FindAsciiSpecial(p, end) : FindPlainSpecial(p, end);
  }

  // The text from `text` to `end`, escaped; `special` is its first unit to escape.
  void WriteBody(const char16_t* text, const char16_t* special, const char16_t* end) {
    if (Escape)
      WriteEscaped(text, special, end);
    else
      WritePlain(text, special, end);
  }

  // Pure ASCII: printable ASCII stays, the usual controls, quote, backslash and slash
  // get their short escapes, everything else a \u escape per UTF-16 unit.
  void WriteEscaped(const char16_t* run, const char16_t* p, const char16_t* end) {
    for (;;) {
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
      p = FindAsciiSpecial(run, end);
    }
  }

  // Minimal: only the zero unit, the quote and the backslash are escaped.
  void WritePlain(const char16_t* run, const char16_t* p, const char16_t* end) {
    for (;;) {
      PutRun(run, static_cast<std::size_t>(p - run));
      if (p == end) return;
      if (*p == 0)
        Put(u"\\u0000", 6);
      else if (*p == u'"')
        Put(u"\\\"", 2);
      else
        Put(u"\\\\", 2);
      run = p + 1;
      p = FindPlainSpecial(run, end);
    }
  }

  static constexpr bool IsStringSink = std::is_same_v<Sink, TJsonWriterString>;
  // Names and strings up to this length are written in place; longer ones, whose
  // copy costs far more than the pieces' calls, piece by piece.
  static constexpr std::size_t MaxDirectRun = std::size_t{1} << 20;
  // Elements fetched ahead of the one being written.
  static constexpr std::int32_t ElementsAhead = 4;
  Sink& Out;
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
    static const std::u16string& Text(const TJsonValue& value) noexcept { return value.TextValue; }
  };
  if (auto* text = dynamic_cast<TJsonWriterString*>(&writer)) return WriteTree<Access>(*this, *text, indent, escape, level);
  return WriteTree<Access>(*this, writer, indent, escape, level);
}

}  // namespace trellis
