// The event parser: a standard document read in pieces of UTF-8 bytes, its events
// reported to a sink as each piece completes them, with the position of what it has
// read. The rules are in detail/ReaderRun.h.
#include "trellis/reading/EventParser.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/reading/detail/ReaderRun.h"
#include "trellis/reading/detail/Tokenizer.h"

namespace trellis {

// The event parser's state between pieces: its run, and the bytes it has not read yet.
struct TJsonEventParser::TState {
  explicit TState(std::int32_t levelLimit) : Run(Tokenizer, true, levelLimit) {}
  TJsonTokenizer Tokenizer;
  TReaderRun<true, char8_t, true> Run;
  // The bytes from where the run stopped: the start of a token cut by a piece's end,
  // after the "," that the run holds with it and the blanks between them, unless those
  // were dropped (BlanksDropped), counted into PastSeparator, where the byte after the
  // "," then stands.
  std::string Pending;
  bool BlanksDropped = false;
  TJsonTextPosition PastSeparator;
};

TJsonEventParser::TJsonEventParser(std::int32_t maxDepth, bool allowTrailingText)
    : State(std::make_unique<TState>(std::max(maxDepth, 1))), AllowTrailingText(allowTrailingText) {}

bool TJsonEventParser::Complete() const noexcept { return Status == esDone || State->Run.Done(); }
std::size_t TJsonEventParser::PendingBytes() const noexcept { return State->Pending.size(); }
TJsonEventParser::~TJsonEventParser() = default;

bool TJsonEventParser::Feed(std::string_view piece, TJsonEventSink& sink) { return Read(piece, false, sink); }
bool TJsonEventParser::Finish(TJsonEventSink& sink) {
  if (Status == esReading) Read({}, true, sink);
  if (Status == esReading && !State->Run.Done()) Fail(peUnexpectedEnd);
  return Status == esDone;
}

namespace {

// Whether the byte `c` may stand in a number token, as the reader's classes say.
bool IsNumberByte(char c) noexcept { return HasClass(static_cast<unsigned char>(c), ccNumber); }

// Whether the run, stopped before the `pending` bytes, would stop there again over
// them and `piece`, reporting nothing: the token pending (after the "," held with it)
// is a quoted text and the piece brings no quote, which could end it, or a number and
// the piece brings only characters that go on with it. An error in the token is then
// found once its end or the text's has come, where it stands.
bool LeavesRunWhereItIs(std::string_view pending, std::string_view piece) noexcept {
  if (pending.empty()) return false;
  const std::string_view token = pending[0] == ',' ? pending.substr(1) : pending;
  if (token.empty()) return false;
  if (token[0] == '"') return piece.find('"') == std::string_view::npos;
  if (!IsNumberStart(static_cast<unsigned char>(token[0]))) return false;
  for (const char c : token)
    if (!IsNumberByte(c)) return false;
  for (const char c : piece)
    if (!IsNumberByte(c)) return false;
  return true;
}

}  // namespace

// A byte-order mark is taken off the front of the text as it arrives; until its first
// bytes are known, they wait with the pending bytes.
bool TJsonEventParser::Read(std::string_view piece, bool final, TJsonEventSink& sink) {
  if (Status != esReading) return false;
  if (AllowTrailingText && State->Run.Done()) {
    if (final) Status = esDone;
    return true;
  }
  std::string& pending = State->Pending;
  if (!MarkChecked) {
    constexpr std::string_view Mark = "\xEF\xBB\xBF";
    const std::size_t seen = pending.size();  // a start of the mark, from the pieces before
    const std::size_t taken = std::min(piece.size(), Mark.size() - seen);
    if (piece.compare(0, taken, Mark, seen, taken) == 0) {
      if (seen + taken < Mark.size() && !final) {
        pending.append(piece);
        return true;
      }
      if (seen + taken == Mark.size()) {
        pending.clear();
        piece.remove_prefix(taken);
        Where.Offset = Mark.size();
      }
    }
    MarkChecked = true;
  }
  // A piece that cannot take the run on joins the pending bytes without the run.
  if (!final && LeavesRunWhereItIs(pending, piece)) {
    pending.append(piece);
    return true;
  }
  std::string_view text = piece;
  if (!pending.empty()) {
    pending.append(piece);
    text = pending;
  }
  std::size_t stopped = 0;
  try {
    stopped =
        State->Run.Resume(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()), final, sink);
  } catch (const std::length_error&) {
    State->Tokenizer.ErrorCode = peTooLong;
  }
  bool& dropped = State->BlanksDropped;
  if (dropped && stopped != 0) {
    Where = State->PastSeparator;
    Pass(Where, text.substr(1, stopped - 1));
    dropped = false;
  } else {
    Pass(Where, text.substr(0, stopped));
  }
  // Whatever follows a complete document is not read when it may stand there.
  if (AllowTrailingText && State->Run.Done()) State->Tokenizer.ErrorCode = peNone;
  if (State->Tokenizer.ErrorCode != peNone) {
    Fail(State->Tokenizer.ErrorCode);
    return false;
  }
  if (State->Run.SinkStopped()) {
    Status = esStopped;
    return false;
  }
  if (final) {
    if (State->Run.Done()) Status = esDone;
    return Status == esDone;
  }
  const std::string_view rest = text.substr(stopped);
  if (text.data() == pending.data()) {
    pending.erase(0, stopped);
  } else {
    pending.assign(rest);
  }
  // A "," that the run holds waits with the token after it, but a run of blanks
  // between them does not: it is counted past and dropped, so that the pending bytes
  // grow with the longest token, never with the blanks. A few blanks cost less to read
  // again with the next piece.
  constexpr std::size_t FewBlanks = 64;
  if (pending.size() > FewBlanks && pending[0] == ',') {
    if (!dropped) {
      State->PastSeparator = Where;
      Pass(State->PastSeparator, ",");
      dropped = true;
    }
    const auto* const afterSeparator = reinterpret_cast<const char8_t*>(pending.data()) + 1;
    const auto blanks = static_cast<std::size_t>(
        SkipBlankRun<true>(afterSeparator, afterSeparator + (pending.size() - 1)) - afterSeparator);
    Pass(State->PastSeparator, std::string_view(pending).substr(1, blanks));
    pending.erase(1, blanks);
  }
  return true;
}

namespace {

// The bits set in a 16-bit mask, counted in the word (no processor instruction is
// assumed).
std::size_t CountBits(unsigned mask) noexcept {
  mask -= (mask >> 1) & 0x5555u;
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0F0Fu;
  return (mask + (mask >> 8)) & 0x1Fu;
}

#if defined(__SSE2__)
// The bytes that `marks` marks (all ones in a byte) in the whole blocks of sixteen from
// `p` on, which moves past them. Each block's marks, -1 each, are taken off byte
// counters, which are summed every 255 blocks, before one could wrap.
template <class TMarks>
std::size_t CountMarkedBlocks(const char*& p, const char* end, TMarks marks) noexcept {
  std::size_t count = 0;
  while (end - p >= 16) {
    __m128i counters = _mm_setzero_si128();
    for (int block = 0; block < 255 && end - p >= 16; ++block, p += 16)
      counters = _mm_sub_epi8(counters, marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
  return count;
}
#endif

// The line breaks in [p, end).
std::size_t CountLineBreaks(const char* p, const char* end) noexcept {
  std::size_t count = 0;
#if defined(__SSE2__)
  count = CountMarkedBlocks(p, end, [](__m128i bytes) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')); });
#endif
  for (; p < end; ++p) count += *p == '\n' ? 1 : 0;
  return count;
}

// The characters that start in [p, end): every byte but the UTF-8 continuations
// (10xxxxxx, below -64 as signed bytes).
std::size_t CountCharacters(const char* p, const char* end) noexcept {
  const auto bytes = static_cast<std::size_t>(end - p);
  std::size_t continuations = 0;
#if defined(__SSE2__)
  continuations = CountMarkedBlocks(p, end, [](__m128i block) { return _mm_cmplt_epi8(block, _mm_set1_epi8(-64)); });
#endif
  for (; p < end; ++p) continuations += (static_cast<unsigned char>(*p) & 0xC0) == 0x80 ? 1 : 0;
  return bytes - continuations;
}

// The last line break in [p, end), or null; with SSE2, sixteen bytes are looked at
// once from the end back.
const char* LastLineBreak(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  for (; end - p >= 16; end -= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const auto breaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
    if (breaks != 0) return end - 16 + (31 - std::countl_zero(breaks));
  }
#endif
  while (end > p)
    if (*--end == '\n') return end;
  return nullptr;
}

}  // namespace

// The position `at` moves over bytes the run has read, which are well-formed UTF-8: a line
// per line break, and a column per character after the last one. A long run is
// counted by kind, its line breaks and the characters after the last; a short one, as
// a small piece brings, sixteen bytes at a time with SSE2, then one by one.
void TJsonEventParser::Pass(TJsonTextPosition& at, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  at.Offset += bytes.size();
  if (bytes.size() >= 256) {
    PassLong(at, p, end);
    return;
  }
#if defined(__SSE2__)
  const __m128i breaks = _mm_set1_epi8('\n');
  const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto lineBreaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, breaks)));
    auto starts =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(block, top), continuation))) & 0xFFFFu;
    if (lineBreaks != 0) {
      at.Line += CountBits(lineBreaks);
      at.Column = 1;
      starts &= ~((2u << (31 - std::countl_zero(lineBreaks))) - 1);  // the characters after the last break
    }
    at.Column += CountBits(starts);
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') {
      ++at.Line;
      at.Column = 1;
    } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      ++at.Column;
    }
  }
}

[[gnu::noinline]] void TJsonEventParser::PassLong(TJsonTextPosition& at, const char* begin, const char* end) noexcept {
  if (const char* const lastBreak = LastLineBreak(begin, end)) {
    at.Line += CountLineBreaks(begin, lastBreak) + 1;
    at.Column = 1 + CountCharacters(lastBreak + 1, end);
  } else {
    at.Column += CountCharacters(begin, end);
  }
}

void TJsonEventParser::Fail(TJsonParseError error) noexcept {
  Status = esFailed;
  ErrorCode = error;
}

TJsonParseError TJsonEventParser::Error() const noexcept { return Status == esFailed ? ErrorCode : peNone; }

}  // namespace trellis
