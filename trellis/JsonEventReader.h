// trellis::JsonEventReader: standard JSON read as events, from UTF-8 text that arrives
// in pieces, with memory that grows with the longest token, not with the document.
//
//   struct Count {  // a JsonEventHandler: each call answers false to stop the read
//     std::size_t Values = 0;
//     bool Null() { return ++Values, true; }
//     ...
//   };
//   trellis::JsonEventReader reader;
//   while (read a piece) if (!reader.Feed(piece, count)) break;
//   if (!reader.Finish(count) && reader.Error()) report(*reader.Error());
//
// Events come in document order: a scalar, a member name before its value, the start
// and end of each object and array. Texts and names are UTF-8 with their escapes read,
// whole however the pieces cut them, and valid only during the call. Numbers read as
// the standard mode reads them: an integer that fits 64 bits as Integer, every other
// number as the nearest double. The dialect is not offered: its numbers with up to
// four decimals are currency amounts, which no event carries, and its bare words run
// to the end of the text, so nothing after one could be reported before Finish.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "trellis/Json.h"
#include "trellis/reading/EventParser.h"

namespace trellis {

// What a handler of events is: each call answers whether the read goes on.
template <class H>
concept JsonEventHandler = requires(H& handler, bool b, std::int64_t i, double d, std::string_view text) {
  { handler.Null() } -> std::convertible_to<bool>;
  { handler.Boolean(b) } -> std::convertible_to<bool>;
  { handler.Integer(i) } -> std::convertible_to<bool>;
  { handler.Double(d) } -> std::convertible_to<bool>;
  { handler.String(text) } -> std::convertible_to<bool>;
  { handler.Key(text) } -> std::convertible_to<bool>;
  { handler.StartObject() } -> std::convertible_to<bool>;
  { handler.EndObject() } -> std::convertible_to<bool>;
  { handler.StartArray() } -> std::convertible_to<bool>;
  { handler.EndArray() } -> std::convertible_to<bool>;
};

struct JsonEventOptions {
  // Levels of nesting, a scalar in a container counting as one (2 reads [1], not
  // [[1]]); below 1 reads as 1. The levels are the reader's own, not the call stack.
  std::int32_t MaxDepth = JsonParseOptions::DefaultMaxDepth;
};

class JsonEventReader {
 public:
  explicit JsonEventReader(const JsonEventOptions& options = {})
      : Parser(options.MaxDepth), MaxDepth(options.MaxDepth) {}

  // Reads the next piece of the text, of any size down to one byte, and calls the
  // handler for every event it completes. False once the read has failed or the
  // handler stopped it; later calls then do nothing.
  template <JsonEventHandler H>
  bool Feed(std::string_view bytes, H& handler) {
    TSinkOf<H> sink{handler};
    return Parser.Feed(bytes, sink);
  }
  // The text ends: true when it was one whole document (blanks may follow it).
  template <JsonEventHandler H>
  bool Finish(H& handler) {
    TSinkOf<H> sink{handler};
    return Parser.Finish(sink);
  }

  // Why the text did not read, with its position, as Json::Parse reports it for the
  // same text read in the standard mode; empty while it reads, after it did, and when
  // the handler stopped it.
  std::optional<JsonSyntaxError> Error() const;
  // Whether the handler stopped the read.
  bool Stopped() const noexcept { return Parser.Stopped(); }

 private:
  template <class H>
  struct TSinkOf final : TJsonEventSink {
    explicit TSinkOf(H& handler) : Handler(handler) {}
    bool Null() override { return Handler.Null(); }
    bool Boolean(bool value) override { return Handler.Boolean(value); }
    bool Integer(std::int64_t value) override { return Handler.Integer(value); }
    bool Double(double value) override { return Handler.Double(value); }
    bool String(std::string_view text) override { return Handler.String(text); }
    bool Key(std::string_view name) override { return Handler.Key(name); }
    bool StartObject() override { return Handler.StartObject(); }
    bool EndObject() override { return Handler.EndObject(); }
    bool StartArray() override { return Handler.StartArray(); }
    bool EndArray() override { return Handler.EndArray(); }
    H& Handler;
  };

  TJsonEventParser Parser;
  std::int32_t MaxDepth;  // for the message of a depth error
};

}  // namespace trellis
