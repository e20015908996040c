// WriteTo, the serializer: writes a value and everything below it as JSON text into
// a sink. It goes through the tree on the tree walk (TreeWalk.h), borrowing what it
// walks, and writes runs, never single units. What it has entered is on the walk's
// path, not marked in the values, so any number of threads may write one tree that
// nobody changes; a container met again below itself is left out. The string
// sink is written in place: a member's head (separator, line break, indentation and
// name), a number or a string with nothing to escape is one reservation of the sink.
//
// Two choices of this writer:
// - Depth: a tree nested more than MaxWriteDepth containers below the value being
//   written is refused rather than risking the stack (trees built by code can be a
//   million levels deep). The writing stops and WriteTo answers -1, so ToJsonText
//   gives the empty text and the save operations report failure: never a silently
//   shortened text.
// - Indentation: one space per level for every level from 1 up, natural at any
//   depth; levels below 1 get none and levels beyond MaxIndent (only reachable when
//   a caller starts at a huge level) get MaxIndent spaces, so a line's indentation
//   stays bounded.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/TreeWalk.h"
#include "trellis/writing/JsonWriter.h"
#include "trellis/writing/JsonWriterString.h"
#include "trellis/writing/detail/NumberChars.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis {

namespace {

constexpr int MaxWriteDepth = 1024;
constexpr int MaxIndent = 1024;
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

// Writes CR LF and `spaces` spaces (0..MaxIndent) at `out`, which has room for them
// and for BreakBlock units at least, and answers the end. Short breaks are one
// fixed-size copy.
char16_t* PutBreak(char16_t* out, std::int32_t spaces) noexcept {
  const std::int32_t length = 2 + spaces;
  if (length <= BreakBlock)
    std::memcpy(out, LineBreak.data(), BreakBlock * sizeof(char16_t));
  else
    std::memcpy(out, LineBreak.data(), static_cast<std::size_t>(length) * sizeof(char16_t));
  return out + length;
}

constexpr char16_t HexDigits[] = u"0123456789abcdef";

// Stretch scanning, eight UTF-16 units at a time in a vector register where SSE2 is
// there, then four at a time in one 64-bit word: a lane test (lane - n) & ~lane &
// 0x8000 answers, over the whole word, whether any lane is below n, exactly, for n
// up to 0x8000. A block with a hit is then walked unit by unit.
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

// The minimal form escapes what JSON text cannot hold as it is: the controls 0 to
// 31, the quote and the backslash.
struct TPlainForm {
  static constexpr bool IsSpecial(char16_t unit) noexcept { return unit < 32 || unit == u'"' || unit == u'\\'; }
  static constexpr bool AnySpecial(std::uint64_t word) noexcept {
    return AnyLaneBelow(word, 32) | AnyLaneIs(word, u'"') | AnyLaneIs(word, u'\\');
  }
#if defined(__SSE2__)
  static __m128i SpecialLanes(__m128i units) noexcept {
    // unit - 31, saturated at 0, is 0 exactly for the controls
    const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(31)), _mm_setzero_si128());
    const __m128i quote = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'"'));
    const __m128i backslash = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\'));
    return _mm_or_si128(_mm_or_si128(control, quote), backslash);
  }
#endif
};

// The pure-ASCII form also escapes controls, units above 127 and the slash.
struct TAsciiForm {
  static constexpr bool IsSpecial(char16_t unit) noexcept {
    return unit < 32 || unit > 127 || unit == u'"' || unit == u'\\' || unit == u'/';
  }
  static constexpr bool AnySpecial(std::uint64_t word) noexcept {
    constexpr std::uint64_t AboveAscii = LaneOnes * 0xFF80;
    return (word & AboveAscii) | AnyLaneBelow(word, 32) | AnyLaneIs(word, u'"') | AnyLaneIs(word, u'\\') |
           AnyLaneIs(word, u'/');
  }
#if defined(__SSE2__)
  static __m128i SpecialLanes(__m128i units) noexcept {
    // unit - 32 above 95 (unsigned) is outside 32..127
    const __m128i shifted = _mm_sub_epi16(units, _mm_set1_epi16(32));
    const __m128i outside = _mm_subs_epu16(shifted, _mm_set1_epi16(95));
    const __m128i printable = _mm_cmpeq_epi16(outside, _mm_setzero_si128());
    const __m128i quote = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'"'));
    const __m128i backslash = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\'));
    const __m128i slash = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'/'));
    return _mm_or_si128(_mm_andnot_si128(printable, _mm_set1_epi16(-1)),
                        _mm_or_si128(_mm_or_si128(quote, backslash), slash));
  }
#endif
};

// Copies the units from `p` up to the first one `Form` escapes to `target` (which has
// room for end - p units) and answers that unit (`end` when there is none). Units
// of `target` past the copied ones may be overwritten. Without a target, only finds.
template <class Form, bool Copies>
const char16_t* CopyUntilSpecial(char16_t* target, const char16_t* p, const char16_t* end) noexcept {
#if defined(__SSE2__)
  for (; end - p >= 8; p += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Copies) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target), units);
      target += 8;
    }
    if (const int hits = _mm_movemask_epi8(Form::SpecialLanes(units)))
      return p + std::countr_zero(static_cast<unsigned>(hits)) / 2;
  }
#endif
  for (; end - p >= 4; p += 4) {
    const std::uint64_t word = LoadLanes(p);
    if (Form::AnySpecial(word)) break;
    if constexpr (Copies) {
      std::memcpy(target, &word, sizeof word);
      target += 4;
    }
  }
  for (; p < end && !Form::IsSpecial(*p); ++p) {
    if constexpr (Copies) *target++ = *p;
  }
  return p;
}

template <class Form>
const char16_t* FindSpecialOf(const char16_t* p, const char16_t* end) noexcept {
  return CopyUntilSpecial<Form, false>(nullptr, p, end);
}

// One writing run. `Sink` is TJsonWriterString (written in place, calls bound
// statically and inlined) or the TJsonWriter interface (piece by piece); `Access`
// reads a value's payload.
template <class Sink, class Access>
class TSerializer {
 public:
  TSerializer(Sink& sink, bool indent, bool escape) noexcept : Out(sink), Indent(indent), Escape(escape) {}

  // Writes the value and everything below it and answers the result of its last
  // write, or -1 when the tree is refused as too deep. A value a caller has flagged
  // as visiting is written as null.
  std::int32_t WriteValue(TJsonValue& value, std::int64_t level) {
    if (value.GetVisiting()) return Put(u"null", 4);
    if (!HasContent(value)) return WriteWhole(value);
    TWalk walk;
    if (!Open(walk, value, level)) return -1;
    for (;;) {
      switch (WriteChildren(walk, walk.Top(), level)) {
        case TStep::Entered: continue;
        case TStep::Refused: return -1;
        case TStep::Ended: break;
      }
      const std::int32_t result = Close(walk, level);
      if (walk.Empty()) return result;
    }
  }


 private:
  // Each frame's data: whether a member or element of it has been written.
  using TWalk = TTreeWalk<bool>;

  enum class TStep : std::uint8_t { Entered, Ended, Refused };

  // Writes the frame's members or elements from where it stands on, up to one that
  // is a container with content, which it opens, or to the end.
  [[gnu::always_inline]] TStep WriteChildren(TWalk& walk, TWalk::TFrame& frame, std::int64_t& level) {
    bool written = frame.Extra;
    TWalkChild child;
    while (walk.Next(frame, child)) {
      TJsonValue* const member = child.Value ? TJsonValue::Of(child.Value) : nullptr;
      if (member && IsSkipped(*member, walk)) continue;
      if (child.Entry) {
        WriteMemberHead(!written, level, child.Entry->Name());
      } else if (written) {
        Put(u",", 1);
      }
      written = true;
      if (!member) {
        Put(u"null", 4);
      } else if (!HasContent(*member)) {
        WriteWhole(*member);
      } else {
        frame.Extra = true;
        return Open(walk, *member, level) ? TStep::Entered : TStep::Refused;
      }
    }
    return TStep::Ended;
  }

  // A method value, a value a caller has flagged, or a container already being
  // written further up (the tree contains itself): left out with its name or comma.
  [[gnu::always_inline]] static bool IsSkipped(TJsonValue& value, const TWalk& walk) noexcept {
    const TJsonValueKind kind = value.ValueKind();
    return kind == skMethod || value.GetVisiting() || (IsContainerKind(kind) && walk.OnPath(&value));
  }

  [[gnu::always_inline]] static bool HasContent(TJsonValue& value) noexcept {
    switch (value.ValueKind()) {
      case skObject: return value.ToTable()->EntryCount() > 0;
      case skArray: return value.ToArray()->ElementCount() > 0;
      default: return false;
    }
  }

  // A scalar, or a container with nothing in it.
  [[gnu::always_inline]] std::int32_t WriteWhole(TJsonValue& value) {
    switch (value.ValueKind()) {
      case skObject: return Put(u"{}", 2);
      case skArray: return Put(u"[]", 2);
      default: return WriteScalar(value);
    }
  }

  // Opens a container with content and enters it; below MaxWriteDepth containers the
  // tree is refused instead (false). With indent, members are written one level
  // deeper, each on its own line; elements share one line, which starts right after
  // the bracket.
  [[gnu::always_inline]] bool Open(TWalk& walk, TJsonValue& container, std::int64_t& level) {
    if (walk.Depth() >= MaxWriteDepth) return false;
    if (container.ValueKind() == skObject) {
      Put(u"{", 1);
      if (Indent) ++level;
    } else if (Indent) {
      PutLine(u'[', ++level, 0);
    } else {
      Put(u"[", 1);
    }
    walk.Enter(container, false);
    return true;
  }

  // Closes the container on top of the walk and leaves it; answers the result of the
  // last write. With indent an object's brace goes on a line of its own.
  [[gnu::always_inline]] std::int32_t Close(TWalk& walk, std::int64_t& level) {
    const bool object = walk.Top().Container->ValueKind() == skObject;
    walk.Leave();
    if (!Indent) return object ? Put(u"}", 1) : Put(u"]", 1);
    --level;
    return object ? PutLine(0, level, u'}') : Put(u"]", 1);
  }

  [[gnu::always_inline]] std::int32_t WriteScalar(TJsonValue& value) {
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
        const std::u16string_view text = Access::Text(value);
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

  // A comma unless `first`, for indented text a line break and the indentation of
  // `level`, then the quoted name and its colon (and a space when indenting).
  void WriteMemberHead(bool first, std::int64_t level, std::u16string_view name) {
    const char16_t* const begin = name.data();
    const char16_t* const end = begin + name.size();
    if constexpr (IsStringSink) {
      if (name.size() <= MaxDirectRun) {
        const std::int32_t spaces = Indent ? SpacesOf(level) : 0;
        char16_t* const out = Out.Reserve(static_cast<std::int32_t>(name.size()) + spaces + BreakBlock + 6);
        char16_t* at = out;
        if (!first) *at++ = u',';
        if (Indent) at = PutBreak(at, spaces);
        *at++ = u'"';
        const char16_t* const special = CopyToSpecial(at, begin, end);
        at += special - begin;
        Out.Commit(static_cast<std::int32_t>(at - out));
        if (special != end) WriteBody(special, special, end);
        PutNameEnd();
        return;
      }
    }
    if (Indent)
      PutLine(first ? 0 : u',', level, u'"');
    else if (first)
      Put(u"\"", 1);
    else
      Put(u",\"", 2);
    WriteBody(begin, FindSpecial(begin, end), end);
    PutNameEnd();
  }

  void PutNameEnd() {
    if (Indent)
      Put(u"\": ", 3);
    else
      Put(u"\":", 2);
  }

  // A string value: quoted, and for the string sink one write when nothing in it
  // needs an escape.
  void WriteString(const char16_t* text, std::size_t length) {
    const char16_t* const end = text + length;
    if constexpr (IsStringSink) {
      if (length <= MaxDirectRun) {
        char16_t* const out = Out.Reserve(static_cast<std::int32_t>(length) + 2);
        out[0] = u'"';
        const char16_t* const special = CopyToSpecial(out + 1, text, end);
        const auto copied = static_cast<std::int32_t>(special - text);
        if (special == end) {
          out[1 + copied] = u'"';
          Out.Commit(copied + 2);
          return;
        }
        Out.Commit(copied + 1);
        WriteBody(special, special, end);
        Put(u"\"", 1);
        return;
      }
    }
    Put(u"\"", 1);
    WriteBody(text, FindSpecial(text, end), end);
    Put(u"\"", 1);
  }

  // The first unit from `p` on that the chosen escaping form escapes.
  const char16_t* FindSpecial(const char16_t* p, const char16_t* end) const noexcept {
    return Escape ? FindSpecialOf<TAsciiForm>(p, end) : FindSpecialOf<TPlainForm>(p, end);
  }
  // The same, copying the units before it to `target` (room for end - p units).
  const char16_t* CopyToSpecial(char16_t* target, const char16_t* p, const char16_t* end) const noexcept {
    return Escape ? CopyUntilSpecial<TAsciiForm, true>(target, p, end)
                  : CopyUntilSpecial<TPlainForm, true>(target, p, end);
  }

  // The text from `text` to `end`, escaped; `special` is its first unit to escape.
  void WriteBody(const char16_t* text, const char16_t* special, const char16_t* end) {
    if (Escape)
      WriteEscaped<TAsciiForm>(text, special, end);
    else
      WriteEscaped<TPlainForm>(text, special, end);
  }

  // Runs of units that `Form` leaves alone, each unit it escapes between them. Both
  // forms give a unit they escape the same escape: the usual controls, the quote,
  // the backslash and the slash their short escapes, any other unit a \u escape.
  template <class Form>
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
      p = FindSpecialOf<Form>(run, end);
    }
  }

  static constexpr bool IsStringSink = std::is_same_v<Sink, TJsonWriterString>;
  // Names and strings up to this length are written in place; longer ones, whose
  // copy costs far more than the pieces' calls, piece by piece.
  static constexpr std::size_t MaxDirectRun = std::size_t{1} << 20;
  Sink& Out;
  const bool Indent;
  const bool Escape;
};

template <class Access, class Sink>
std::int32_t WriteTree(TJsonValue& value, Sink& sink, bool indent, bool escape, std::int32_t level) {
  TSerializer<Sink, Access> serializer(sink, indent, escape);
  return serializer.WriteValue(value, level);
}

}  // namespace

std::int32_t TJsonValue::WriteTo(TJsonWriter& writer, bool indent, bool escape, std::int32_t level) {
  // Reads the payload; as a local class it shares this operation's access to it.
  struct Access {
    static bool Boolean(const TJsonValue& value) noexcept { return value.Payload.BooleanValue; }
    static double Double(const TJsonValue& value) noexcept { return value.Payload.DoubleValue; }
    static TJsonCurrency Currency(const TJsonValue& value) noexcept { return {value.Payload.CurrencyValue}; }
    static std::int64_t Integer(const TJsonValue& value) noexcept { return value.Payload.IntegerValue; }
    static std::u16string_view Text(const TJsonValue& value) noexcept { return *value.Payload.Text; }
  };
  if (auto* text = dynamic_cast<TJsonWriterString*>(&writer)) return WriteTree<Access>(*this, *text, indent, escape, level);
  return WriteTree<Access>(*this, writer, indent, escape, level);
}

}  // namespace trellis
