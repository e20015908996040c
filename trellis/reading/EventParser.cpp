// The event parser: a standard document read in pieces of UTF-8 bytes, its events
// reported to a sink as each piece completes them, with the position of what it has
// read. The rules are in detail/ReaderRun.h.
#include "trellis/reading/EventParser.h"

#include <algorithm>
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
  std::string Pending;  // the bytes from where the run stopped: the start of a token cut by a piece's end
};

TJsonEventParser::TJsonEventParser(std::int32_t maxDepth, bool allowTrailingText)
    : State(std::make_unique<TState>(std::max(maxDepth, 1))), AllowTrailingText(allowTrailingText) {}

bool TJsonEventParser::Complete() const noexcept { return Status == esDone || State->Run.Done(); }
TJsonEventParser::~TJsonEventParser() = default;

bool TJsonEventParser::Feed(std::string_view piece, TJsonEventSink& sink) { return Read(piece, false, sink); }
bool TJsonEventParser::Finish(TJsonEventSink& sink) {
  if (Status == esReading) Read({}, true, sink);
  if (Status == esReading && !State->Run.Done()) Fail(peUnexpectedEnd);
  return Status == esDone;
}

// A byte-order mark is taken off the front of the text as it arrives.
bool TJsonEventParser::Read(std::string_view piece, bool final, TJsonEventSink& sink) {
  if (Status != esReading) return false;
  if (AllowTrailingText && State->Run.Done()) {
    if (final) Status = esDone;
    return true;
  }
  std::string& pending = State->Pending;
  bool absorbed = false;  // the piece has joined the pending bytes
  if (!MarkChecked) {
    pending.append(piece);
    absorbed = true;
    constexpr std::string_view Mark = "\xEF\xBB\xBF";
    const std::size_t seen = std::min(pending.size(), Mark.size());
    if (pending.compare(0, seen, Mark, 0, seen) == 0) {
      if (seen < Mark.size() && !final) return true;
      if (seen == Mark.size()) {
        pending.erase(0, Mark.size());
        Where.Offset = Mark.size();
      }
    }
    MarkChecked = true;
  }
  // A quoted text cut by the end of the last piece reads on only once a quote has come.
  if (!final && !absorbed && !pending.empty() && pending[0] == '"' && piece.find('"') == std::string_view::npos) {
    pending.append(piece);
    return true;
  }
  std::string_view text = piece;
  if (!pending.empty() || absorbed) {
    if (!absorbed) pending.append(piece);
    text = pending;
  }
  std::size_t stopped = 0;
  try {
    stopped =
        State->Run.Resume(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()), final, sink);
  } catch (const std::length_error&) {
    State->Tokenizer.ErrorCode = peTooLong;
  }
  Pass(text.substr(0, stopped));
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
  return true;
}

// The bits set in a 16-bit mask, counted in the word (no processor instruction is
// assumed).
inline std::size_t CountBits(unsigned mask) noexcept {
  mask -= (mask >> 1) & 0x5555u;
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0F0Fu;
  return (mask + (mask >> 8)) & 0x1Fu;
}

// The position moves over bytes the run has read, which are well-formed UTF-8: a
// column per byte that starts a character. With SSE2, sixteen bytes are counted at
// once; a line break starts the count of columns again after it.
void TJsonEventParser::Pass(std::string_view bytes) noexcept {
  Where.Offset += bytes.size();
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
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
      Where.Line += CountBits(lineBreaks);
      Where.Column = 1;
      starts &= ~((2u << (31 - std::countl_zero(lineBreaks))) - 1);  // the characters after the last break
    }
    Where.Column += CountBits(starts);
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') {
      ++Where.Line;
      Where.Column = 1;
    } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      ++Where.Column;
    }
  }
}

void TJsonEventParser::Fail(TJsonParseError error) noexcept {
  Status = esFailed;
  ErrorCode = error;
}

TJsonParseError TJsonEventParser::Error() const noexcept { return Status == esFailed ? ErrorCode : peNone; }

}  // namespace trellis
