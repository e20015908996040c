// The standard reader over UTF-8 text that arrives in pieces, reporting what it reads
// as events: TJsonEventSink, what it calls, and TJsonEventParser, which feeds the
// reader's run (detail/ReaderRun.h) piece by piece. trellis::JsonEventReader (JsonEventReader.h)
// is the face over it.
//
// Ownership: the parser owns its run and the bytes of a token that a piece's end cut;
// it holds nothing of the pieces once Feed returns, and nothing of the sink.
// TJsonEventTree, a sink that builds the document's value tree, owns that tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/reading/ReadJson.h"

namespace trellis {

// One call per event, in document order: a scalar, a member name (before its value),
// the start or end of an object or array. Texts are UTF-8, escapes read, valid only
// during the call. Each answers false to stop the read.
class TJsonEventSink {
 public:
  virtual bool Null() = 0;
  virtual bool Boolean(bool value) = 0;
  virtual bool Integer(std::int64_t value) = 0;
  virtual bool Double(double value) = 0;
  virtual bool String(std::string_view text) = 0;
  virtual bool Key(std::string_view name) = 0;
  virtual bool StartObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;

 protected:
  ~TJsonEventSink() = default;
};

// Builds the value tree of the events it is given, as the standard mode builds the
// tree of the same text: objects take their members as PutMember puts them (of two
// members of one name the later one stays), texts and names are widened from UTF-8
// (a lone surrogate, which UTF-8 cannot carry, arrives as U+FFFD). Root is the value
// once the document is complete. It keeps one reference per open container.
class TJsonEventTree final : public TJsonEventSink {
 public:
  bool Null() override;
  bool Boolean(bool value) override;
  bool Integer(std::int64_t value) override;
  bool Double(double value) override;
  bool String(std::string_view text) override;
  bool Key(std::string_view name) override;
  bool StartObject() override;
  bool EndObject() override;
  bool StartArray() override;
  bool EndArray() override;

  TJsonRef Root;

 private:
  struct TOpen {
    TJsonRef Container;
    std::u16string Name;  // of an object's member whose value is due
  };
  bool Add(TJsonRef value);
  bool Start(TJsonRef container);
  std::vector<TOpen> Open;
};

// Reads one document of standard JSON (RFC 8259, as ReadJsonUtf8's standard mode
// reads it: one leading byte-order mark skipped, integers that fit 64 bits, every
// other number the nearest double) from pieces of any size, one byte included. Feed
// reports every event the piece completes; a token cut by a piece's end is kept and
// reported once it is whole, so memory grows with the longest token, never with the
// document. Finish ends the text. Both answer false once the read has failed, been
// stopped by the sink, or (Finish) did not read a whole document; later calls do
// nothing and answer false. Nesting is bounded by `maxDepth` (below 1 reads as 1),
// the levels being the reader's own stack, not the call stack. With
// `allowTrailingText`, whatever follows the document is not read.
// An exception thrown by the sink leaves the parser unusable: it is destroyed only.
class TJsonEventParser {
 public:
  explicit TJsonEventParser(std::int32_t maxDepth, bool allowTrailingText = false);
  ~TJsonEventParser();
  TJsonEventParser(const TJsonEventParser&) = delete;
  TJsonEventParser& operator=(const TJsonEventParser&) = delete;

  bool Feed(std::string_view piece, TJsonEventSink& sink);
  bool Finish(TJsonEventSink& sink);

  // peNone unless the read failed. Then Position is where, as ReadJsonUtf8 reports it
  // for the same text (offsets in bytes, the mark included).
  TJsonParseError Error() const noexcept;
  const TJsonTextPosition& Position() const noexcept { return Where; }
  // Whether the sink stopped the read, and whether the document is complete (Finish
  // has nothing left to read).
  bool Stopped() const noexcept { return Status == esStopped; }
  bool Complete() const noexcept;
  // The bytes it holds between pieces: the start of a token that a piece's end cut,
  // with the "," before it, never more than a few blanks before either.
  std::size_t PendingBytes() const noexcept;

 private:
  enum TStatus : std::uint8_t { esReading, esDone, esFailed, esStopped };
  struct TState;
  bool Read(std::string_view piece, bool final, TJsonEventSink& sink);
  static void Pass(TJsonTextPosition& at, std::string_view bytes) noexcept;
  static void PassLong(TJsonTextPosition& at, const char* begin, const char* end) noexcept;
  void Fail(TJsonParseError error) noexcept;

  std::unique_ptr<TState> State;
  TStatus Status = esReading;
  bool MarkChecked = false;
  bool AllowTrailingText = false;
  TJsonParseError ErrorCode = peNone;
  TJsonTextPosition Where;  // of the first byte not read yet
};

}  // namespace trellis
