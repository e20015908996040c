// WriteTo, the serializer: writes a value and everything below it as JSON text into
// a sink. It goes through the tree on the tree walk (TreeWalk.h), borrowing what it
// walks, and writes runs, never single units. What it has entered is on the walk's
// path, not marked in the values, so any number of threads may write one tree that
// nobody changes; a container met again below itself is left out. The string
// sink is written in place: a member's head (separator, line break, indentation and
// name), a number or a string with nothing to escape is one reservation of the sink.
//
// One walk writes both texts: the dialect's (WriteTo) and standard JSON (WriteJson,
// StandardJson.h). They differ only in what each value emits, which a run's TLayout
// holds: the line break and the spaces per level, whether array elements get lines
// of their own, the escaping form, the number forms and the member order (sorting
// is the one step that visits members in another order than the walk's: NextChild).
//
// Two choices of this writer:
// - Depth: a tree nested more than MaxWriteDepth containers below the value being
//   written is refused rather than risking the stack (trees built by code can be a
//   million levels deep). The writing stops and WriteTo answers -1, so ToJsonText
//   gives the empty text and the save operations report failure: never a silently
//   shortened text.
// - Indentation: the dialect's one space per level for every level from 1 up,
//   natural at any depth; levels below 1 get none and indentation beyond MaxIndent
//   spaces (only reachable when a caller starts at a huge level, or in standard
//   text of several spaces per level) gets MaxIndent spaces, so a line's
//   indentation stays bounded.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/model/detail/TreeWalk.h"
#include "trellis/model/detail/UnitLanes.h"
#include "trellis/writing/EventWriter.h"
#include "trellis/writing/JsonWriter.h"
#include "trellis/writing/JsonWriterString.h"
#include "trellis/writing/StandardJson.h"
#include "trellis/writing/detail/NumberChars.h"
#include "trellis/writing/detail/UnicodeEscape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis {

namespace {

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

// Where a line break starts in LineBreak: CR LF at 0, LF at 1.
constexpr std::int32_t CrLfStart = 0;
constexpr std::int32_t LfStart = 1;

// Writes the line break from `start` in LineBreak and `spaces` spaces (0..MaxIndent)
// at `out`, which has room for CR LF, them and BreakBlock units at least, and answers
// the end. Short breaks are one fixed-size copy.
char16_t* PutBreak(char16_t* out, std::int32_t start, std::int32_t spaces) noexcept {
  const std::int32_t length = 2 - start + spaces;
  if (length <= BreakBlock)
    std::memcpy(out, LineBreak.data() + start, BreakBlock * sizeof(char16_t));
  else
    std::memcpy(out, LineBreak.data() + start, static_cast<std::size_t>(length) * sizeof(char16_t));
  return out + length;
}

// The escaping forms: the dialect's two (minimal, and pure ASCII) and the standard
// text's two: the minimal one, which also escapes a surrogate unit that is not half
// of a pair, and its own pure-ASCII one.
enum class TEscaping : std::uint8_t { Plain, Ascii, Standard, StandardAscii };

// What each value of one writing run emits.
struct TLayout {
  bool Indent = false;        // line breaks and indentation
  bool ElementLines = false;  // with Indent: each element on a line of its own, the
                              // bracket closing on one (the dialect: one line of
                              // elements after the bracket, the bracket right after)
  bool Lossless = false;      // doubles in the lossless form, infinities and NaN refused
  bool Sorted = false;        // members in another order than the table's:
  bool ByName = false;        // by name, by code point, or else in input order
  TEscaping Escaping = TEscaping::Plain;
  std::int32_t Width = 1;  // spaces per level
  std::int32_t BreakStart = CrLfStart;
};

TLayout DialectLayout(bool indent, bool escape) noexcept {
  TLayout layout;
  layout.Indent = indent;
  layout.Escaping = escape ? TEscaping::Ascii : TEscaping::Plain;
  return layout;
}

TLayout StandardLayout(const TJsonWriteOptions& options) noexcept {
  TLayout layout;
  layout.Indent = options.Indent > 0;
  layout.ElementLines = layout.Indent;
  layout.Lossless = true;
  layout.Sorted = options.Members != moTable;
  layout.ByName = options.Members == moByName;
  layout.Escaping = options.Ascii ? TEscaping::StandardAscii : TEscaping::Standard;
  layout.Width = std::min(options.Indent, MaxIndent);
  layout.BreakStart = options.LineBreak == lbCrLf ? CrLfStart : LfStart;
  return layout;
}

// Stretch scanning, eight UTF-16 units at a time in a vector register where SSE2 is
// there, then four at a time in one 64-bit word: a lane test (lane - n) & ~lane &
// 0x8000 answers, over the whole word, whether any lane is below n, exactly, for n
// up to 0x8000. A block with a hit is then walked unit by unit.
using detail::LaneOnes;
constexpr std::uint64_t LaneHighs = 0x8000800080008000;

constexpr std::uint64_t AnyLaneBelow(std::uint64_t word, char16_t limit) noexcept {
  return (word - LaneOnes * limit) & ~word & LaneHighs;
}
constexpr std::uint64_t AnyLaneIs(std::uint64_t word, char16_t unit) noexcept {
  return AnyLaneBelow(word ^ (LaneOnes * unit), 1);
}

// What an escaping form escapes, the one statement of each form's rules that the unit
// test, the four-unit word test and the eight-unit SSE2 test of TEscapeForm all read:
// always the controls (below FirstPrintable), the quote and the backslash; besides,
// every unit from EscapedFrom up (0: none by range), the slash, and every surrogate
// unit (WriteEscaped then keeps a pair as it is and escapes a lone one).
struct TEscapeRule {
  char16_t EscapedFrom = 0;
  bool Slash = false;
  bool Surrogates = false;
};

inline constexpr char16_t FirstPrintable = 32;

// The minimal form escapes what JSON text cannot hold as it is; the standard form
// also stops at every surrogate unit; the pure-ASCII form also escapes units above
// 127 and the slash; the standard text's pure-ASCII form escapes DEL (127) and every
// unit above it, the slash staying as it is.
inline constexpr TEscapeRule PlainRule{};
inline constexpr TEscapeRule StandardRule{.Surrogates = true};
inline constexpr TEscapeRule AsciiRule{.EscapedFrom = 128, .Slash = true};
inline constexpr TEscapeRule StandardAsciiRule{.EscapedFrom = 127};

template <TEscapeRule Rule>
struct TEscapeForm {
  // The word test takes the units from 128 up in one mask and the few below one by one.
  static_assert(Rule.EscapedFrom == 0 || (Rule.EscapedFrom > FirstPrintable && Rule.EscapedFrom <= 128));
  static constexpr bool KeepsPairs = Rule.Surrogates;

  static constexpr bool IsSpecial(char16_t unit) noexcept {
    bool special = unit < FirstPrintable || unit == u'"' || unit == u'\\';
    if constexpr (Rule.EscapedFrom != 0) special = special || unit >= Rule.EscapedFrom;
    if constexpr (Rule.Slash) special = special || unit == u'/';
    if constexpr (Rule.Surrogates) special = special || (unit & 0xF800) == 0xD800;
    return special;
  }

  static constexpr bool AnySpecial(std::uint64_t word) noexcept {
    std::uint64_t hits = AnyLaneBelow(word, FirstPrintable) | AnyLaneIs(word, u'"') | AnyLaneIs(word, u'\\');
    if constexpr (Rule.EscapedFrom != 0) {
      hits |= word & (LaneOnes * 0xFF80);  // a lane of 128 or more
      for (char16_t unit = Rule.EscapedFrom; unit < 128; ++unit) hits |= AnyLaneIs(word, unit);
    }
    if constexpr (Rule.Slash) hits |= AnyLaneIs(word, u'/');
    if constexpr (Rule.Surrogates) hits |= AnyLaneIs(word & (LaneOnes * 0xF800), 0xD800);
    return hits != 0;
  }

#if defined(__SSE2__)
  static __m128i SpecialLanes(__m128i units) noexcept {
    __m128i hits;
    if constexpr (Rule.EscapedFrom != 0) {
      // unit - FirstPrintable (wrapping) above the printable range's size less one is outside it
      const __m128i shifted = _mm_sub_epi16(units, _mm_set1_epi16(FirstPrintable));
      const __m128i outside = _mm_subs_epu16(shifted, _mm_set1_epi16(Rule.EscapedFrom - FirstPrintable - 1));
      hits = _mm_andnot_si128(_mm_cmpeq_epi16(outside, _mm_setzero_si128()), _mm_set1_epi16(-1));
    } else {
      // unit - (FirstPrintable - 1), saturated at 0, is 0 exactly for the controls
      hits = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(FirstPrintable - 1)), _mm_setzero_si128());
    }
    const __m128i quote = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'"'));
    const __m128i backslash = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\'));
    hits = _mm_or_si128(hits, _mm_or_si128(quote, backslash));
    if constexpr (Rule.Slash) hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, _mm_set1_epi16(u'/')));
    if constexpr (Rule.Surrogates) {
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800))),
                                                _mm_set1_epi16(static_cast<short>(0xD800))));
    }
    return hits;
  }
#endif
};

using TPlainForm = TEscapeForm<PlainRule>;
using TStandardForm = TEscapeForm<StandardRule>;
using TAsciiForm = TEscapeForm<AsciiRule>;
using TStandardAsciiForm = TEscapeForm<StandardAsciiRule>;

// Copies the units from `p` up to the first one `Form` escapes to `target` (which has
// room for end - p units) and answers that unit (`end` when there is none). Units
// of `target` past the copied ones may be overwritten. Without a target, only finds.
template <class Form, bool Copies>
const char16_t* CopyUntilSpecial(char16_t* target, const char16_t* p, const char16_t* end) noexcept {
#if defined(__SSE2__)
  for (; end - p >= 8; p += 8) {
    const __m128i units = detail::LoadEightUnits(p);
    if constexpr (Copies) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target), units);
      target += 8;
    }
    if (const int hits = _mm_movemask_epi8(Form::SpecialLanes(units)))
      return p + std::countr_zero(static_cast<unsigned>(hits)) / 2;
  }
#endif
  for (; end - p >= 4; p += 4) {
    const std::uint64_t word = detail::LoadFourUnits(p);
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
  TSerializer(Sink& sink, const TLayout& layout) noexcept : Out(sink), Layout(layout) {}

  // Writes the value and everything below it and answers the result of its last
  // write, or -1 when the value is refused (too deep, or a number standard JSON
  // cannot hold): Refusal() then tells what and where. A value a caller has flagged
  // as visiting is written as null.
  std::int32_t WriteValue(TJsonValue& value, std::int64_t level) {
    if (value.GetVisiting()) return Put(u"null", 4);
    if (!HasContent(value)) return WriteWhole(value);
    TWalk walk;
    if (!Open(walk, value, level)) return -1;
    for (;;) {
      TWalkChild child;
      switch (WriteChildren(walk, walk.Top(), level, child)) {
        case TChildrenOutcome::Entered: continue;
        case TChildrenOutcome::Refused: Refused.Path = PathOf(walk, child); return -1;
        case TChildrenOutcome::Ended: break;
      }
      const std::int32_t result = Close(walk, level);
      if (walk.Empty()) return result;
    }
  }

  TJsonWriteResult& Refusal() noexcept { return Refused; }

 private:
  // Each frame's data: whether a member or element of it has been written, the member
  // it entered last (for a refusal's path) and, with sorted members, where the
  // object's members lie in SortedMembers (from Begin, the next one at Next).
  struct TFrameData {
    bool Written = false;
    const TJsonAvlEntry* Entered = nullptr;
    std::uint32_t Begin = 0;
    std::uint32_t Next = 0;
  };
  using TWalk = TTreeWalk<TFrameData>;

  enum class TChildrenOutcome : std::uint8_t { Entered, Ended, Refused };

  // Writes the frame's members or elements from where it stands on, up to one that
  // is a container with content, which it opens, or to the end. On a refusal `child`
  // is the member or element refused.
  [[gnu::always_inline]] TChildrenOutcome WriteChildren(TWalk& walk, typename TWalk::TFrame& frame, std::int64_t& level,
                                                        TWalkChild& child) {
    bool written = frame.Extra.Written;
    while (NextChild(walk, frame, child)) {
      TJsonValue* const member = child.Value ? TJsonValue::Of(child.Value) : nullptr;
      if (member && IsSkipped(*member, walk)) continue;
      if (child.Entry) {
        WriteMemberHead(!written, level, child.Entry->Name());
      } else {
        PutElementHead(written, level);
      }
      written = true;
      if (!member) {
        Put(u"null", 4);
      } else if (!HasContent(*member)) {
        if (WriteWhole(*member) < 0 && Refused.Error != weNone) return TChildrenOutcome::Refused;
      } else {
        frame.Extra.Written = true;
        frame.Extra.Entered = child.Entry;
        return Open(walk, *member, level) ? TChildrenOutcome::Entered : TChildrenOutcome::Refused;
      }
    }
    return TChildrenOutcome::Ended;
  }

  // The frame's next member or element: the walk's step, but for an object whose
  // members are written sorted, the next of its entries in SortedMembers.
  [[gnu::always_inline]] bool NextChild(TWalk& walk, typename TWalk::TFrame& frame, TWalkChild& child) {
    if (!Layout.Sorted || frame.EndIndex >= 0) return walk.Next(frame, child);
    const auto end = frame.Extra.Begin + static_cast<std::uint32_t>(frame.Table->EntryCount());
    if (frame.Extra.Next == end) return false;
    const TJsonAvlEntry* const entry = SortedMembers[frame.Extra.Next++];
    child = {entry->MemberValue, entry, 0};
    return true;
  }

  // Lays the object's entries out in SortedMembers, sorted by name or in input order,
  // and answers where they start. Its table stays unchanged while it is written.
  std::uint32_t SortMembers(const TJsonTableString& table) {
    const std::size_t begin = SortedMembers.size();
    if (!Layout.ByName) {
      table.AppendInInputOrder(SortedMembers);
      return static_cast<std::uint32_t>(begin);
    }
    TJsonAvlIterator cursor = table.NewCursor();
    for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance())
      SortedMembers.push_back(entry);
    std::sort(SortedMembers.begin() + static_cast<std::ptrdiff_t>(begin), SortedMembers.end(),
              [](const TJsonAvlEntry* a, const TJsonAvlEntry* b) { return CodePointLess(a->Name(), b->Name()); });
    return static_cast<std::uint32_t>(begin);
  }

  // The path of `child` in the top frame (the value itself when the walk is empty),
  // from the member or element each frame below entered. Leaves the walk.
  static std::u16string PathOf(TWalk& walk, const TWalkChild& child) {
    std::vector<std::pair<const TJsonAvlEntry*, std::int32_t>> steps;  // from the refused value up
    if (!walk.Empty()) steps.emplace_back(child.Entry, child.Index);
    while (walk.Depth() > 1) {
      walk.Leave();
      steps.emplace_back(walk.Top().Extra.Entered, walk.Top().NextIndex - 1);
    }
    std::u16string path;
    for (auto at = steps.rbegin(); at != steps.rend(); ++at) {
      if (const TJsonAvlEntry* const entry = at->first) {
        if (!path.empty()) path += u'.';
        path += std::u16string_view(entry->Name());
      } else {
        path += u'[';
        for (const char digit : std::to_string(at->second)) path += static_cast<char16_t>(digit);
        path += u']';
      }
    }
    return path;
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
  // deeper, each on its own line; elements too with element lines, else they share
  // one line, which starts right after the bracket.
  [[gnu::always_inline]] bool Open(TWalk& walk, TJsonValue& container, std::int64_t& level) {
    if (walk.Depth() >= MaxWriteDepth) {
      Refused.Error = weTooDeep;
      return false;
    }
    TFrameData data;
    const bool object = container.ValueKind() == skObject;
    if (object && Layout.Sorted) data.Begin = data.Next = SortMembers(*container.ToTable());
    PutOpening(object, level);
    walk.Enter(container, data);
    return true;
  }

  // Closes the container on top of the walk and leaves it; answers the result of the
  // last write. With indent an object's brace goes on a line of its own, and so does
  // an array's bracket with element lines.
  [[gnu::always_inline]] std::int32_t Close(TWalk& walk, std::int64_t& level) {
    const bool object = walk.Top().EndIndex < 0;
    if (object && Layout.Sorted) SortedMembers.resize(walk.Top().Extra.Begin);
    walk.Leave();
    return PutClosing(object, level);
  }

 public:
  // ---- the pieces of the text, which the event writer puts together as well

  // The bracket or brace of a container with content; the level its children are
  // written at follows.
  void PutOpening(bool object, std::int64_t& level) {
    if (object) {
      Put(u"{", 1);
      if (Layout.Indent) ++level;
    } else if (Layout.ElementLines) {
      Put(u"[", 1);
      ++level;
    } else if (Layout.Indent) {
      PutLine(u'[', ++level, 0);
    } else {
      Put(u"[", 1);
    }
  }
  // The closing bracket or brace of a container with content; answers the result of
  // the last write.
  std::int32_t PutClosing(bool object, std::int64_t& level) {
    if (!Layout.Indent) return object ? Put(u"}", 1) : Put(u"]", 1);
    --level;
    if (object) return PutLine(0, level, u'}');
    return Layout.ElementLines ? PutLine(0, level, u']') : Put(u"]", 1);
  }
  // What stands before an element: a comma unless it is the first, and with element
  // lines its line.
  void PutElementHead(bool written, std::int64_t level) {
    if (Layout.ElementLines) {
      PutLine(written ? u',' : 0, level, 0);
    } else if (written) {
      Put(u",", 1);
    }
  }

  [[gnu::always_inline]] std::int32_t WriteScalar(TJsonValue& value) {
    switch (value.ValueKind()) {
      case skNull:
        return Put(u"null", 4);
      case skBoolean:
        return Access::Boolean(value) ? Put(u"true", 4) : Put(u"false", 5);
      case skDouble: {
        const double number = Access::Double(value);
        if (!Layout.Lossless) return PutNumber([&](char16_t* out) { return DoubleToJsonChars(number, out); });
        if (!std::isfinite(number)) {
          Refused.Error = weNotFinite;
          return -1;
        }
        return PutNumber([&](char16_t* out) { return LosslessDoubleToJsonChars(number, out); });
      }
      case skCurrency:
        if (Layout.Lossless)
          return PutNumber([&](char16_t* out) { return LosslessCurrencyToJsonChars(Access::Currency(value), out); });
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

  std::int32_t SpacesOf(std::int64_t level) const noexcept {
    const std::int64_t spaces = level * Layout.Width;
    return static_cast<std::int32_t>(spaces < 0 ? 0 : (spaces > MaxIndent ? MaxIndent : spaces));
  }
  std::int32_t BreakLength() const noexcept { return 2 - Layout.BreakStart; }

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
      at = PutBreak(at, Layout.BreakStart, spaces);
      if (after) *at++ = after;
      Out.Commit(static_cast<std::int32_t>(at - out));
      return after ? 1 : BreakLength() + spaces;
    } else {
      if (before) Put(&before, 1);
      const std::int32_t result = Put(LineBreak.data() + Layout.BreakStart, BreakLength() + spaces);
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
        const std::int32_t spaces = Layout.Indent ? SpacesOf(level) : 0;
        char16_t* const out = Out.Reserve(static_cast<std::int32_t>(name.size()) + spaces + BreakBlock + 6);
        char16_t* at = out;
        if (!first) *at++ = u',';
        if (Layout.Indent) at = PutBreak(at, Layout.BreakStart, spaces);
        *at++ = u'"';
        const char16_t* const special = CopyToSpecial(at, begin, end);
        at += special - begin;
        if (special == end) {  // the whole head in one write
          Out.Commit(static_cast<std::int32_t>(PutNameEnd(at) - out));
          return;
        }
        Out.Commit(static_cast<std::int32_t>(at - out));
        WriteBody(special, special, end);
        PutNameEnd();
        return;
      }
    }
    if (Layout.Indent)
      PutLine(first ? 0 : u',', level, u'"');
    else if (first)
      Put(u"\"", 1);
    else
      Put(u",\"", 2);
    WriteBody(begin, FindSpecial(begin, end), end);
    PutNameEnd();
  }

  // The quote and colon after a name (and a space when indenting): as a write, or at
  // `at` in the string sink's room, answering the end.
  void PutNameEnd() { Put(NameEnd, NameEndLength()); }
  char16_t* PutNameEnd(char16_t* at) const noexcept {
    std::memcpy(at, NameEnd, sizeof NameEnd);
    return at + NameEndLength();
  }
  std::int32_t NameEndLength() const noexcept { return Layout.Indent ? 3 : 2; }
  static constexpr char16_t NameEnd[3] = {u'"', u':', u' '};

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

  // The first unit from `p` on that the chosen escaping form stops at.
  const char16_t* FindSpecial(const char16_t* p, const char16_t* end) const noexcept {
    switch (Layout.Escaping) {
      case TEscaping::Plain: return FindSpecialOf<TPlainForm>(p, end);
      case TEscaping::Ascii: return FindSpecialOf<TAsciiForm>(p, end);
      case TEscaping::StandardAscii: return FindSpecialOf<TStandardAsciiForm>(p, end);
      default: return FindSpecialOf<TStandardForm>(p, end);
    }
  }
  // The same, copying the units before it to `target` (room for end - p units).
  const char16_t* CopyToSpecial(char16_t* target, const char16_t* p, const char16_t* end) const noexcept {
    switch (Layout.Escaping) {
      case TEscaping::Plain: return CopyUntilSpecial<TPlainForm, true>(target, p, end);
      case TEscaping::Ascii: return CopyUntilSpecial<TAsciiForm, true>(target, p, end);
      case TEscaping::StandardAscii: return CopyUntilSpecial<TStandardAsciiForm, true>(target, p, end);
      default: return CopyUntilSpecial<TStandardForm, true>(target, p, end);
    }
  }

  // The text from `text` to `end`, escaped; `special` is its first unit to stop at.
  void WriteBody(const char16_t* text, const char16_t* special, const char16_t* end) {
    switch (Layout.Escaping) {
      case TEscaping::Plain: return WriteEscaped<TPlainForm>(text, special, end);
      case TEscaping::Ascii: return WriteEscaped<TAsciiForm>(text, special, end);
      case TEscaping::StandardAscii: return WriteEscaped<TStandardAsciiForm>(text, special, end);
      default: return WriteEscaped<TStandardForm>(text, special, end);
    }
  }

  // Runs of units that `Form` leaves alone, each unit it escapes between them. Every
  // form gives a unit it escapes the same escape: the usual controls, the quote, the
  // backslash and the slash their short escapes, any other unit a \u escape. A form
  // that keeps pairs leaves a surrogate pair in the run.
  template <class Form>
  void WriteEscaped(const char16_t* run, const char16_t* p, const char16_t* end) {
    for (;;) {
      if constexpr (Form::KeepsPairs) {
        while (p != end && end - p >= 2 && IsHighSurrogate(p[0]) && IsLowSurrogate(p[1]))
          p = FindSpecialOf<Form>(p + 2, end);
      }
      PutRun(run, static_cast<std::size_t>(p - run));
      if (p == end) return;
      const char16_t unit = *p;
      run = p + 1;
      char16_t escape[detail::UnicodeEscapeLength] = {u'\\', 0, 0, 0, 0, 0};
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
        default: detail::PutUnicodeEscape(unit, escape); escapeLength = detail::UnicodeEscapeLength;
      }
      Put(escape, escapeLength);
      p = FindSpecialOf<Form>(run, end);
    }
  }

 private:
  static constexpr bool IsStringSink = std::is_same_v<Sink, TJsonWriterString>;
  // Names and strings up to this length are written in place; longer ones, whose
  // copy costs far more than the pieces' calls, piece by piece.
  static constexpr std::size_t MaxDirectRun = std::size_t{1} << 20;
  Sink& Out;
  const TLayout Layout;
  TJsonWriteResult Refused;
  std::vector<const TJsonAvlEntry*> SortedMembers;  // the sorted objects' entries, outermost first
};

template <class Access, class Sink>
std::int32_t WriteTree(TJsonValue& value, Sink& sink, const TLayout& layout, std::int32_t level,
                       TJsonWriteResult* refusal = nullptr) {
  TSerializer<Sink, Access> serializer(sink, layout);
  const std::int32_t result = serializer.WriteValue(value, level);
  if (refusal) *refusal = std::move(serializer.Refusal());
  return result;
}

// Writes in the layout through the string sink's direct path where the sink is one.
template <class Access>
std::int32_t WriteTreeTo(TJsonValue& value, TJsonWriter& writer, const TLayout& layout, std::int32_t level,
                         TJsonWriteResult* refusal = nullptr) {
  if (auto* text = dynamic_cast<TJsonWriterString*>(&writer))
    return WriteTree<Access>(value, *text, layout, level, refusal);
  return WriteTree<Access>(value, writer, layout, level, refusal);
}

}  // namespace

// Reads the payload; as a member class it shares the value's access to it.
struct TJsonValue::TPayloadAccess {
  static bool Boolean(const TJsonValue& value) noexcept { return value.Payload.BooleanValue; }
  static double Double(const TJsonValue& value) noexcept { return value.Payload.DoubleValue; }
  static TJsonCurrency Currency(const TJsonValue& value) noexcept { return {value.Payload.CurrencyValue}; }
  static std::int64_t Integer(const TJsonValue& value) noexcept { return value.Payload.IntegerValue; }
  static std::u16string_view Text(const TJsonValue& value) noexcept { return *value.Payload.Text; }
};

std::int32_t TJsonValue::WriteTo(TJsonWriter& writer, bool indent, bool escape, std::int32_t level) {
  return WriteTreeTo<TPayloadAccess>(*this, writer, DialectLayout(indent, escape), level);
}

TJsonWriteResult TJsonValue::WriteJson(TJsonWriter& writer, const TJsonWriteOptions& options) {
  if (Kind == skMethod) return {weNoText, {}};
  TJsonWriteResult result;
  if (WriteTreeTo<TPayloadAccess>(*this, writer, StandardLayout(options), 0, &result) < 0 && result)
    result.Error = weSinkFailed;
  return result;
}

TJsonWriteResult WriteJson(IJsonValue& value, TJsonWriter& sink, const TJsonWriteOptions& options) {
  return TJsonValue::Of(&value)->WriteJson(sink, options);
}

// ---- events ------------------------------------------------------------------------

// The writer's state: the serializer's pieces over the sink, and per open container
// whether it is an object, whether its bracket is written (it waits for the first
// child, so that an empty one is "{}" or "[]" as the serializer writes it), whether a
// child has been written, and for an object whether a name waits for its value.
struct TJsonEventWriter::TState {
  struct TFrame {
    bool Object = false;
    bool Opened = false;
    bool Written = false;
    bool Named = false;
  };
  TState(TJsonWriter& sink, const TJsonWriteOptions& options) : Out(sink, StandardLayout(options)) {}
  // The container's bracket, before its first child.
  void Opened(TFrame& frame) {
    if (frame.Opened) return;
    Out.PutOpening(frame.Object, Level);
    frame.Opened = true;
  }
  // The event writer writes no tree: it reads no value's payload.
  struct TNoPayload {};
  TSerializer<TJsonWriter, TNoPayload> Out;
  std::vector<TFrame> Open;
  std::int64_t Level = 0;
  std::u16string Text;  // a text or name, as UTF-16
  bool Complete = false;
};

TJsonEventWriter::TJsonEventWriter(TJsonWriter& sink, const TJsonWriteOptions& options)
    : State(std::make_unique<TState>(sink, options)) {}
TJsonEventWriter::~TJsonEventWriter() = default;

bool TJsonEventWriter::Complete() const noexcept { return State->Complete && Outcome.Error == weNone; }

// Where a value may stand: at the top before any, as an element, or after a name. Its
// container's bracket and its own head are written.
bool TJsonEventWriter::StartValue() {
  if (Outcome.Error != weNone) return false;
  if (State->Open.empty()) return !State->Complete;
  TState::TFrame& frame = State->Open.back();
  if (frame.Object) {
    if (!frame.Named) return false;
    frame.Named = false;
    return true;
  }
  State->Opened(frame);
  State->Out.PutElementHead(frame.Written, State->Level);
  frame.Written = true;
  return true;
}

// The value ends; a write the sink refused fails the writer.
bool TJsonEventWriter::EndValue(std::int32_t written) {
  if (written < 0) {
    Outcome.Error = weSinkFailed;
    return false;
  }
  if (State->Open.empty()) State->Complete = true;
  return true;
}

const std::u16string& TJsonEventWriter::Wide(std::string_view text) {
  State->Text.resize(text.size());
  State->Text.resize(Utf8ToUtf16Into(text, State->Text.data()));
  return State->Text;
}

bool TJsonEventWriter::Null() { return StartValue() && EndValue(State->Out.Put(u"null", 4)); }
bool TJsonEventWriter::Boolean(bool value) {
  return StartValue() && EndValue(value ? State->Out.Put(u"true", 4) : State->Out.Put(u"false", 5));
}
bool TJsonEventWriter::Integer(std::int64_t value) {
  return StartValue() && EndValue(State->Out.PutNumber([&](char16_t* out) { return IntegerToJsonChars(value, out); }));
}
bool TJsonEventWriter::Double(double value) {
  if (!std::isfinite(value)) {
    if (Outcome.Error == weNone) Outcome.Error = weNotFinite;
    return false;
  }
  return StartValue() &&
         EndValue(State->Out.PutNumber([&](char16_t* out) { return LosslessDoubleToJsonChars(value, out); }));
}
bool TJsonEventWriter::String(std::string_view text) {
  if (!StartValue()) return false;
  const std::u16string& wide = Wide(text);
  State->Out.WriteString(wide.data(), wide.size());
  return EndValue(0);
}
bool TJsonEventWriter::Key(std::string_view name) {
  if (Outcome.Error != weNone || State->Open.empty()) return false;
  TState::TFrame& frame = State->Open.back();
  if (!frame.Object || frame.Named) return false;
  State->Opened(frame);
  State->Out.WriteMemberHead(!frame.Written, State->Level, Wide(name));
  frame.Written = frame.Named = true;
  return true;
}
bool TJsonEventWriter::StartObject() { return Start(true); }
bool TJsonEventWriter::StartArray() { return Start(false); }
bool TJsonEventWriter::EndObject() { return End(true); }
bool TJsonEventWriter::EndArray() { return End(false); }

bool TJsonEventWriter::Start(bool object) {
  if (!StartValue()) return false;
  State->Open.push_back({object, false, false, false});
  return true;
}

bool TJsonEventWriter::End(bool object) {
  if (Outcome.Error != weNone || State->Open.empty()) return false;
  const TState::TFrame frame = State->Open.back();
  if (frame.Object != object || frame.Named) return false;
  State->Open.pop_back();
  if (!frame.Opened) return EndValue(object ? State->Out.Put(u"{}", 2) : State->Out.Put(u"[]", 2));
  return EndValue(State->Out.PutClosing(object, State->Level));
}

}  // namespace trellis
