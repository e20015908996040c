// The validation case's input: an array of records, and a schema that checks each
// record through an inherited definition with a unique id, an enumerated kind, a
// bounded name length and a bounded size.
#include "BenchData.h"

namespace bench {

const char* const ValidationDefinitions = R"([
  {"name": "record", "type": "map", "mapping": {
    "id": {"type": "int", "required": true, "unique": true},
    "kind": {"type": "str", "enum": ["alpha", "beta", "gamma"]},
    "name": {"type": "str", "length": {"min": 1, "max": 32}},
    "size": {"type": "int", "range": {"min": 0, "max": 99}},
    "ratio": {"type": "number", "range": {"min": 0, "maxex": 1}},
    "active": {"type": "bool"}}}
])";

const char* const ValidationRules = R"({"type": "seq", "sequence": {"inherit": "record"}})";

std::string MakeValidationRecords(std::size_t count) {
  static const char* const kinds[] = {"alpha", "beta", "gamma"};
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ",\n";
    text += "{\"id\":" + std::to_string(i) + ",\"kind\":\"" + kinds[i % 3] + "\",\"name\":\"record" +
            std::to_string(i) + "\",\"size\":" + std::to_string(i % 100) + ",\"ratio\":0." +
            std::to_string(i % 10) + ",\"active\":" + (i % 2 ? "true" : "false") + "}";
  }
  return text + "]";
}

}  // namespace bench
