// For tests and fuzz targets of the event reader: a handler that logs the events as
// text, and the text a tree writes as UTF-8 can carry it, so that a tree built from
// events (TJsonEventTree) compares with the reader's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/writing/StandardJson.h"

namespace trellis::testing_support {

// Logs every event as one line: its kind and what it carries. The log answers false
// (stops the read) at the first line that starts with StopAt, when that is not empty.
struct TEventLog {
  std::string Text;
  std::vector<std::string> Lines;  // the same, one event each
  std::string StopAt;
  bool Null() { return Line("null"); }
  bool Boolean(bool value) { return Line(value ? "true" : "false"); }
  bool Integer(std::int64_t value) { return Line("i " + std::to_string(value)); }
  bool Double(double value) { return Line("d " + std::to_string(value)); }
  bool String(std::string_view text) { return Line("s " + std::string(text)); }
  bool Key(std::string_view name) { return Line("k " + std::string(name)); }
  bool StartObject() { return Line("{"); }
  bool EndObject() { return Line("}"); }
  bool StartArray() { return Line("["); }
  bool EndArray() { return Line("]"); }
  bool Line(const std::string& line) {
    Text += line;
    Text += '\n';
    Lines.push_back(line);
    return StopAt.empty() || line.rfind(StopAt, 0) != 0;
  }
};

// The compact standard text of `value`, with each escaped lone surrogate in place of
// the U+FFFD that UTF-8, and so an event, carries instead.
inline std::string TextAsEventsCarryIt(IJsonValue& value) {
  const std::string text = ToJsonTextUtf8(value, {.Indent = 0});
  std::string carried;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) {
      const bool surrogate = text[at + 1] == 'u' && at + 5 < text.size() &&
                             (text[at + 2] == 'd' || text[at + 2] == 'D') &&
                             std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos;
      if (surrogate) {
        carried += "\xEF\xBF\xBD";
        at += 5;
        continue;
      }
      carried += text[at];
      carried += text[++at];
      continue;
    }
    carried += text[at];
  }
  return carried;
}

}  // namespace trellis::testing_support
