// Chunked reading of the tool's inputs and the document check; see Input.h.
#include "tools/trellis/Input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trellis/model/CodePage.h"
#include "trellis/model/Utf8.h"
#include "trellis/reading/ReadJson.h"

namespace trellis::cli {

namespace {

constexpr std::size_t ChunkSize = 1 << 16;

// Bytes as they are, with no line-end translation where the platform has one.
#if defined(O_BINARY)
constexpr int ReadFlags = O_RDONLY | O_BINARY;
#else
constexpr int ReadFlags = O_RDONLY;
#endif
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// An input opened for reading: a file, or standard input for "-".
class TInputFile {
 public:
  explicit TInputFile(const std::string& name) : Name(DisplayName(name)) {
    if (name == "-") return;
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) Fail(errno);
    if (S_ISDIR(info.st_mode)) throw TInputError(Name + ": is a directory");
    Descriptor = open(name.c_str(), ReadFlags);
    if (Descriptor < 0) Fail(errno);
    if (S_ISREG(info.st_mode)) SizeHint = static_cast<std::size_t>(info.st_size);
  }
  ~TInputFile() {
    if (Descriptor > 0) close(Descriptor);
  }
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  // The next chunk (empty at the end); a NUL byte in it is refused here when
  // `refuseNul` (a whole document), else left for the line that holds it.
  std::string_view Next(bool refuseNul = true) {
    ssize_t count;
    do count = read(Descriptor, Buffer, sizeof Buffer);
    while (count < 0 && errno == EINTR);
    if (count < 0) Fail(errno);
    const std::string_view chunk(Buffer, static_cast<std::size_t>(count));
    if (const void* nul = refuseNul ? std::memchr(chunk.data(), 0, chunk.size()) : nullptr) {
      const auto at = Offset + static_cast<std::size_t>(static_cast<const char*>(nul) - Buffer);
      throw TInputError(Name + ": a NUL byte at byte " + std::to_string(at) + ": not a text document");
    }
    Offset += chunk.size();
    return chunk;
  }

  const std::string Name;
  std::size_t SizeHint = 0;  // the size of a regular file, else 0

 private:
  [[noreturn]] void Fail(int error) const { throw TInputError(Name + ": " + std::strerror(error)); }

  int Descriptor = 0;
  std::uint64_t Offset = 0;
  char Buffer[ChunkSize];
};

// UTF-8 bytes fed in arbitrary pieces, appended as they are once checked. A sequence
// cut at the end of a piece is checked with the next one; ill-formed bytes are refused
// with their offset from the start of the input, which counts a byte-order mark too.
class TUtf8Checker {
 public:
  TUtf8Checker(std::string& out, const std::string& name) : Out(out), Name(name) {}

  void Feed(std::string_view piece) {
    Out.append(piece);
    const std::size_t complete = CompleteLength(Out);
    Check(std::string_view(Out).substr(From, complete - From));
    From = complete;
  }
  void Finish() {
    const std::string_view rest = std::string_view(Out).substr(From);
    Check(rest);
    if (!rest.empty()) Refuse(From, FindInvalidUtf8(rest));  // a sequence cut by the end of the input
  }

 private:
  // The length of `text` without a multi-byte sequence that it ends before the
  // sequence's last byte.
  static std::size_t CompleteLength(std::string_view text) noexcept {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto byte = static_cast<unsigned char>(text[text.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return length > back ? text.size() - back : text.size();
    }
    return text.size();
  }
  void Check(std::string_view bytes) const {
    if (const std::size_t bad = FindInvalidUtf8(bytes); bad != std::string_view::npos)
      Refuse(static_cast<std::size_t>(bytes.data() - Out.data()), bad);
  }
  [[noreturn]] void Refuse(std::size_t from, std::size_t at) const {
    throw TInputError(Name + ": invalid UTF-8 at byte " + std::to_string(from + at));
  }

  std::string& Out;
  const std::string& Name;
  std::size_t From = 0;  // the bytes before are checked
};

// The most of a line a diagnostic shows before and after the column, in UTF-16 units:
// a document on one long line is shown around the fault, with "..." where the line
// goes on. A unit takes at most three bytes (a pair four for two), so the bytes this
// many times four before and after the fault hold all that is shown and show whether
// the line goes on.
constexpr std::size_t ShownBefore = 60, ShownAfter = 20;

// The first byte of the character that holds the byte at `at`.
std::size_t CharacterStart(std::string_view bytes, std::size_t at) noexcept {
  while (at > 0 && at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) --at;
  return at;
}

// "NAME:LINE:COLUMN: message", then the line of `bytes` holding `at` and a caret under
// its column (a tab before the column is kept, so that the caret lines up). Only the
// bytes of that line around the fault are converted.
std::string Diagnostic(std::string_view bytes, const TJsonTextPosition& at, const std::string& name,
                       std::uint64_t firstLine, const std::string& message) {
  const std::size_t offset = std::min(at.Offset, bytes.size());
  const std::size_t lineBreak = bytes.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t lineStart = lineBreak == std::string_view::npos || lineBreak >= offset ? 0 : lineBreak + 1;
  const std::size_t lineEnd = std::min(bytes.find('\n', offset), bytes.size());
  const std::size_t windowStart =
      offset - lineStart > 4 * ShownBefore ? CharacterStart(bytes, offset - 4 * ShownBefore) : lineStart;
  const std::size_t windowEnd =
      lineEnd - offset > 4 * ShownAfter ? CharacterStart(bytes, offset + 4 * ShownAfter) : lineEnd;
  const std::u16string before = Utf8ToUtf16(bytes.substr(windowStart, offset - windowStart));
  const std::u16string text = before + Utf8ToUtf16(bytes.substr(offset, windowEnd - offset));
  const std::size_t point = before.size();
  std::size_t end = text.size();
  if (windowEnd == lineEnd && end > 0 && text[end - 1] == u'\r') --end;
  const std::size_t from = point > ShownBefore ? point - ShownBefore : 0;
  const std::size_t to = end - point > ShownAfter ? point + ShownAfter : end;
  std::u16string shown = from > 0 ? u"..." : u"";
  std::u16string caret(shown.size(), u' ');
  for (const char16_t unit : std::u16string_view(text).substr(from, point - from)) {
    if (unit == u'\t')
      caret += u'\t';
    else if ((unit & 0xFC00) != 0xDC00)
      caret += u' ';  // a pair's second half adds nothing
  }
  shown += text.substr(from, to - from);
  if (to < end) shown += u"...";
  return name + ":" + std::to_string(firstLine + at.Line - 1) + ":" + std::to_string(at.Column) + ": " + message +
         "\n" + Utf16ToUtf8(shown) + "\n" + Utf16ToUtf8(caret) + "^";
}

}  // namespace

std::string DisplayName(const std::string& name) { return name == "-" ? "<stdin>" : name; }

std::string ReadText(const std::string& name, bool ansi) {
  TInputFile file(name);
  std::string bytes;
  bytes.reserve(file.SizeHint);
  if (ansi) {
    for (std::string_view chunk; !(chunk = file.Next()).empty();) bytes += chunk;
    return WithoutOwnMark(Utf16ToUtf8(AnsiToWide(bytes)));
  }
  TUtf8Checker checker(bytes, file.Name);
  for (std::string_view chunk; !(chunk = file.Next()).empty();) checker.Feed(chunk);
  checker.Finish();
  return bytes;
}

void ReadLines(const std::string& name, const std::function<void(std::uint64_t number, std::string_view bytes)>& line) {
  TInputFile file(name);
  std::string partial;
  std::uint64_t number = 0;
  const auto handOn = [&](std::string_view bytes) {
    if (bytes.ends_with('\r')) bytes.remove_suffix(1);
    line(++number, bytes);
  };
  for (std::string_view chunk; !(chunk = file.Next(false)).empty();) {
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
      if (partial.empty()) {
        handOn(chunk.substr(0, end));
      } else {
        partial.append(chunk.substr(0, end));
        handOn(std::exchange(partial, std::string()));
      }
    }
    partial.append(chunk);
  }
  if (!partial.empty()) handOn(partial);
}

std::string LineText(std::string_view bytes, bool ansi, bool first, const std::string& where) {
  if (const void* nul = std::memchr(bytes.data(), 0, bytes.size())) {
    throw TInputError(where + ": a NUL byte at byte " + std::to_string(static_cast<const char*>(nul) - bytes.data()) +
                      ": not a text document");
  }
  if (ansi) return WithoutOwnMark(Utf16ToUtf8(AnsiToWide(bytes)));
  const std::string_view text = first ? WithoutByteOrderMark(bytes) : bytes;
  if (const std::size_t bad = FindInvalidUtf8(text); bad != std::string_view::npos) {
    throw TInputError(where + ": invalid UTF-8 at byte " + std::to_string(bad + bytes.size() - text.size()));
  }
  return WithoutOwnMark(std::string(text));
}

std::string WithoutOwnMark(std::string bytes) {
  if (WithoutByteOrderMark(bytes).size() != bytes.size()) bytes.insert(0, ByteOrderMark);
  return bytes;
}

std::int32_t DialectDepth() noexcept { return DialectLevels; }

std::int32_t TReadSettings::Depth() const noexcept { return Lenient ? DialectDepth() : MaxDepth; }

TJsonRef ReadDocument(std::string_view bytes, const TReadSettings& settings, const std::string& name,
                      std::uint64_t firstLine) {
  TJsonReadOptions options;
  options.Mode = settings.Lenient ? TJsonReadOptions::TMode::Lenient : TJsonReadOptions::TMode::Standard;
  options.MaxDepth = settings.MaxDepth;
  TJsonReadResult result = ReadJsonUtf8(bytes, options);
  // Positions and the line shown are the text's after the mark the reader skipped.
  const std::string_view text = WithoutByteOrderMark(bytes);
  const std::size_t mark = bytes.size() - text.size();
  std::string message = result ? "" : result.Message();
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (settings.Lenient && result && result.Value->GetKind() == skString) {
    // A string root read leniently may be a bare word; the strict dialect tells, since
    // bare words are all it refuses in a text whose root is a string. The word is
    // shown where it starts.
    options.Mode = TJsonReadOptions::TMode::Strict;
    if (TJsonReadResult quoted = ReadJsonUtf8(bytes, options); !quoted) {
      message = result.Value->ToText().empty() ? "empty document"
                                               : "a bare word, not a JSON document (a string root needs quotes)";
      result = std::move(quoted);
      if (start != std::string_view::npos) {
        result.Position = PositionAtByte(text, start);
        result.Position.Offset += mark;
      }
    }
  } else if (!result && start == std::string_view::npos) {
    message = "empty document";
  } else if (result.Error == peTooDeep) {
    message += settings.Lenient ? " of " + std::to_string(DialectDepth()) +
                                      " levels (the dialect's; without --lenient, --max-depth N reads up to " +
                                      std::to_string(MaxDepthLimit) + ")"
                                : " of " + std::to_string(settings.MaxDepth) +
                                      " levels (--max-depth N raises it, up to " + std::to_string(MaxDepthLimit) + ")";
  }
  if (message.empty()) return std::move(result.Value);
  result.Position.Offset -= std::min(result.Position.Offset, mark);
  throw TInputError(Diagnostic(text, result.Position, name, firstLine, message));
}

}  // namespace trellis::cli
