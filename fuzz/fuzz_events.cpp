// The event reader against the whole-text reader. For each text, read by
// ReadJsonUtf8 in the standard mode and by JsonEventReader in pieces, both must agree
// on whether it reads and, when it does not, on the error and its position; when it
// does, the tree built from the events must equal the reader's tree (texts as UTF-8
// carries them: a document holding a lone surrogate, which UTF-8 cannot, is compared
// on its outcome only). A handler that stops at an event must stop the read there.
//
// The first byte gives the piece size (1 to 16 bytes, or a first piece cut anywhere
// and the rest whole) and the event at which a second read is stopped; the second
// byte where the cut falls; the rest is the text, as bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support/EventTrees.h"
#include "trellis/trellis.h"

using namespace trellis;
using testing_support::TEventLog;
using testing_support::TextAsEventsCarryIt;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Feeds `text` in pieces of `piece` bytes after a first piece of `first` bytes.
template <class H>
bool ReadInPieces(JsonEventReader& reader, std::string_view text, std::size_t first, std::size_t piece, H& handler) {
  first = std::min(first, text.size());
  if (!reader.Feed(text.substr(0, first), handler)) return false;
  for (std::size_t at = first; at < text.size(); at += piece)
    if (!reader.Feed(text.substr(at, piece), handler)) return false;
  return reader.Finish(handler);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t piece = (options & 0x10) ? text.size() + 1 : (options & 0x0F) + 1;
  const std::size_t first = (options & 0x10) ? data[1] % (text.size() + 1) : piece;

  const TJsonReadResult whole =
      ReadJsonUtf8(text, {.Mode = TJsonReadOptions::TMode::Standard, .MaxDepth = JsonEventOptions{}.MaxDepth});
  JsonEventReader reader;
  TJsonEventTree tree;
  const bool read = ReadInPieces(reader, text, first, piece, tree);
  Check(read == static_cast<bool>(whole));
  if (read) {
    Check(!reader.Error());
    const std::string expected = TextAsEventsCarryIt(*whole.Value);
    if (expected == ToJsonTextUtf8(*whole.Value, {.Indent = 0})) Check(TextAsEventsCarryIt(*tree.Root) == expected);
  } else {
    Check(reader.Error().has_value());
    const JsonParseResult face = Json::TryParse(text);
    Check(!face && face.Error->Problem() == reader.Error()->Problem());
    Check(std::string_view(face.Error->what()) == reader.Error()->what());
    Check(reader.Error()->Offset() == whole.Position.Offset);
    Check(reader.Error()->Line() == whole.Position.Line);
    Check(reader.Error()->Column() == whole.Position.Column);
  }

  // A handler that stops at the first event of one kind has seen the events up to
  // that one, and the read says it stopped.
  static constexpr const char* Kinds[] = {"{", "[", "k", "s", "i", "d", "null", "true", "false", "}", "]"};
  TEventLog all;
  JsonEventReader plain;
  ReadInPieces(plain, text, first, piece, all);
  TEventLog stopping;
  stopping.StopAt = Kinds[(options >> 5) % std::size(Kinds)];
  JsonEventReader stopped;
  const bool stoppedRead = ReadInPieces(stopped, text, first, piece, stopping);
  const auto stop = std::find_if(all.Lines.begin(), all.Lines.end(),
                                 [&](const std::string& line) { return line.rfind(stopping.StopAt, 0) == 0; });
  if (stop == all.Lines.end()) {
    Check(stoppedRead == read && stopping.Lines == all.Lines);
  } else {
    Check(!stoppedRead && stopped.Stopped() && !stopped.Error());
    Check(std::equal(stopping.Lines.begin(), stopping.Lines.end(), all.Lines.begin(), stop + 1));
  }
  return 0;
}
