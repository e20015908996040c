// Event handlers for tests and fuzz targets: one that builds a value tree from the
// events, one that logs them as text, and the text a tree writes as UTF-8 can carry
// it, so that a tree built from events compares with the reader's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/Utf8.h"
#include "trellis/writing/StandardJson.h"

namespace trellis::testing_support {

// Builds the tree of the events: objects take their members by PutMember, so that of
// two members of one name the later one stays, as the standard mode reads them.
class TTreeBuilder {
 public:
  bool Null() { return Add(NewNull()); }
  bool Boolean(bool value) { return Add(NewBoolean(value)); }
  bool Integer(std::int64_t value) { return Add(NewInteger(value)); }
  bool Double(double value) { return Add(NewDouble(value)); }
  bool String(std::string_view text) { return Add(NewString(Utf8ToUtf16(text))); }
  bool Key(std::string_view name) {
    Open.back().Name = Utf8ToUtf16(name);
    return true;
  }
  bool StartObject() { return Start(NewObject()); }
  bool StartArray() { return Start(NewArray()); }
  bool EndObject() { return End(); }
  bool EndArray() { return End(); }

  TJsonRef Root;

 private:
  struct TOpen {
    TJsonRef Container;
    std::u16string Name;
  };
  bool Add(TJsonRef value) {
    if (Open.empty()) {
      Root = std::move(value);
      return true;
    }
    TJsonValue& container = *TJsonValue::Of(Open.back().Container);
    if (container.ValueKind() == skArray) {
      container.ToArray()->AppendElement(std::move(value));
    } else {
      container.ToTable()->PutMember(Open.back().Name, std::move(value));
    }
    return true;
  }
  bool Start(TJsonRef container) {
    TJsonRef held = container;
    Add(std::move(container));
    Open.push_back({std::move(held), {}});
    return true;
  }
  bool End() {
    Open.pop_back();
    return true;
  }
  std::vector<TOpen> Open;
};

// Logs every event as one line: its kind and what it carries. The log answers false
// (stops the read) at the first line that starts with StopAt, when that is not empty.
struct TEventLog {
  std::string Text;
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
