// trellis::Json against a model of its values kept in nlohmann/json: the input is a
// program of operations on four registers, each a Json with its model beside it.
// The operations are the face's own: building values, copies, Clone, stores through
// [] slots (one or two steps, indexes past the end), PushBack, Erase of members and
// elements, const [], AtPointer, Patch, MergePatch, Diff, stores of a value into
// itself, == and the hash. After every step every register must hold exactly its
// model (members in the order they were added, kinds, doubles bit for bit; the
// model is nlohmann's ordered_json), so a change to one copy that showed in
// another, or in what an operation read, fails at once. Patch is checked against
// the model's own reading of RFC 6902 (a failed Patch must leave the value as it
// was), MergePatch against the peer's RFC 7396, and Diff by applying it both ways:
// Patch(Diff(a, b)) on a gives b, and so does the model's Patch. At the end every
// register dumps to text the peer reads back to the model, and dumped by name its
// members stand in code point order.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "trellis/trellis.h"

using trellis::Json;
using trellis::JsonError;
// Objects keep the order their members were added in, as the face's do.
using TModel = nlohmann::ordered_json;
using trellis::fuzz::Fail;

namespace {

constexpr std::size_t Registers = 4;
constexpr std::size_t MaxSteps = 48;
// Stores of a value into itself double it; a program stops once a value grows past
// this many nodes, so that a run measures the face, not memory.
constexpr std::size_t MaxNodes = 2000;

// Names that collide on purpose: pointer escapes, digits that are and are not
// indexes, "-", the empty name, a non-ASCII one and one holding a U+0000.
constexpr std::array<std::string_view, 14> Names = {"",  "a", "b", "ab", "0",   "1",        "01",
                                                    "-", "~", "/", "~1", "a/b", "\xc3\xa9", std::string_view("a\0", 2)};

std::size_t Nodes(const TModel& value) {
  std::size_t count = 1;
  if (value.is_structured())
    for (const TModel& child : value) count += Nodes(child);
  return count;
}

// Containers alike element by element and member by member, in the same order
// when `ordered`, what is not a container as `leaf` compares it.
template <class TLeaf>
bool Alike(const TModel& a, const TModel& b, bool ordered, TLeaf leaf) {
  if (!a.is_structured() || !b.is_structured()) return leaf(a, b);
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!Alike(a[i], b[i], ordered, leaf)) return false;
    return true;
  }
  auto inOrder = b.begin();
  for (auto it = a.begin(); it != a.end(); ++it, ++inOrder) {
    const auto found = ordered ? inOrder : b.find(it.key());
    if (found == b.end() || found.key() != it.key() || !Alike(*it, *found, ordered, leaf)) return false;
  }
  return true;
}

// Numbers equal by value across integers and doubles, exactly, as the face compares
// them; everything else structurally.
bool ModelEqual(const TModel& a, const TModel& b) {
  return Alike(a, b, false, [](const TModel& x, const TModel& y) {
    if (!x.is_number() || !y.is_number()) return x == y;
    if (x.is_number_float() && y.is_number_float()) return x.get<double>() == y.get<double>();
    if (!x.is_number_float() && !y.is_number_float()) return x.get<std::int64_t>() == y.get<std::int64_t>();
    const std::int64_t integer = x.is_number_float() ? y.get<std::int64_t>() : x.get<std::int64_t>();
    const double real = x.is_number_float() ? x.get<double>() : y.get<double>();
    return real >= -0x1p63 && real < 0x1p63 && std::trunc(real) == real && static_cast<std::int64_t>(real) == integer;
  });
}

// The same value exactly: members in the same order, the same kinds, integers and
// doubles bit for bit (the peer reads a non-negative integer as unsigned).
bool Same(const TModel& a, const TModel& b) {
  return Alike(a, b, true, [](const TModel& x, const TModel& y) {
    if (x.is_number_integer() && y.is_number_integer()) {
      for (const TModel* number : {&x, &y})
        if (number->is_number_unsigned() && number->get<std::uint64_t>() > std::uint64_t{INT64_MAX}) return false;
      return x.get<std::int64_t>() == y.get<std::int64_t>();
    }
    if (x.is_number_float() && y.is_number_float())
      return std::bit_cast<std::uint64_t>(x.get<double>()) == std::bit_cast<std::uint64_t>(y.get<double>());
    return x.type() == y.type() && x == y;
  });
}

// The face's value as a model; what the face cannot hold here (currency, methods) fails.
TModel ModelOf(const Json& value) {
  switch (value.Kind()) {
    case trellis::JsonKind::Null: return nullptr;
    case trellis::JsonKind::Boolean: return value.As<bool>();
    case trellis::JsonKind::Integer: return value.As<std::int64_t>();
    case trellis::JsonKind::Double: return value.As<double>();
    case trellis::JsonKind::String: return value.As<std::string>();
    case trellis::JsonKind::Array: {
      TModel array = TModel::array();
      for (const Json& element : value) array.push_back(ModelOf(element));
      if (array.size() != value.Size()) Fail("an array's size is not its elements' count");
      return array;
    }
    case trellis::JsonKind::Object: {
      TModel object = TModel::object();
      for (const trellis::JsonItem& item : value.Items()) {
        if (object.contains(item.Name)) Fail("an object lists a name twice");
        object[item.Name] = ModelOf(item.Value);
      }
      if (object.size() != value.Size()) Fail("an object's size is not its members' count");
      return object;
    }
    default: Fail("a value of a kind no operation here makes");
  }
}

// A face value built from the model through the face's own constructors and stores.
Json FaceOf(const TModel& model) {
  switch (model.type()) {
    case TModel::value_t::boolean: return Json(model.get<bool>());
    case TModel::value_t::number_integer:
    case TModel::value_t::number_unsigned: return Json(model.get<std::int64_t>());
    case TModel::value_t::number_float: return Json(model.get<double>());
    case TModel::value_t::string: return Json(model.get_ref<const std::string&>());
    case TModel::value_t::array: {
      Json array = Json::Array();
      for (const TModel& element : model) array.PushBack(FaceOf(element));
      return array;
    }
    case TModel::value_t::object: {
      Json object = Json::Object();
      for (auto it = model.begin(); it != model.end(); ++it) object[it.key()] = FaceOf(*it);
      return object;
    }
    default: return Json();
  }
}

// RFC 6901 as the model reads it: the tokens of a pointer, or nothing when malformed.
std::optional<std::vector<std::string>> Tokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  if (pointer.front() != '/') return std::nullopt;
  for (std::size_t at = 0; at < pointer.size(); ++at) {
    if (pointer[at] == '/') {
      tokens.emplace_back();
    } else if (pointer[at] != '~') {
      tokens.back() += pointer[at];
    } else if (at + 1 < pointer.size() && (pointer[at + 1] == '0' || pointer[at + 1] == '1')) {
      tokens.back() += pointer[++at] == '0' ? '~' : '/';
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

std::string Escaped(std::string_view token) {
  std::string step = "/";
  for (const char c : token) step += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return step;
}

// An array index as RFC 6901 spells it: 0, or digits without a leading zero.
std::optional<std::size_t> Index(const std::string& token) {
  if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

// The value `count` tokens lead to, or null when they lead nowhere.
TModel* Resolve(TModel& document, const std::vector<std::string>& tokens, std::size_t count) {
  TModel* at = &document;
  for (std::size_t step = 0; step < count; ++step) {
    if (at->is_object()) {
      const auto found = at->find(tokens[step]);
      if (found == at->end()) return nullptr;
      at = &*found;
    } else if (at->is_array()) {
      const std::optional<std::size_t> index = Index(tokens[step]);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[*index];
    } else {
      return nullptr;
    }
  }
  return at;
}

// add (`replace` false) and replace: the model of each, false when the operation fails.
bool ModelPut(TModel& document, const std::vector<std::string>& tokens, const TModel& value, bool replace) {
  if (tokens.empty()) {
    document = value;
    return true;
  }
  TModel* parent = Resolve(document, tokens, tokens.size() - 1);
  if (!parent) return false;
  const std::string& last = tokens.back();
  if (parent->is_object()) {
    if (replace && !parent->contains(last)) return false;
    (*parent)[last] = value;
    return true;
  }
  if (!parent->is_array()) return false;
  const std::optional<std::size_t> index = !replace && last == "-" ? parent->size() : Index(last);
  if (!index || *index > parent->size() || (replace && *index == parent->size())) return false;
  if (replace) {
    (*parent)[*index] = value;
  } else {
    parent->insert(parent->begin() + static_cast<std::ptrdiff_t>(*index), value);
  }
  return true;
}

bool ModelRemove(TModel& document, const std::vector<std::string>& tokens) {
  if (tokens.empty()) return false;  // the face refuses to remove the whole document
  TModel* parent = Resolve(document, tokens, tokens.size() - 1);
  if (!parent) return false;
  if (parent->is_object()) return parent->erase(tokens.back()) == 1;
  if (!parent->is_array()) return false;
  const std::optional<std::size_t> index = Index(tokens.back());
  if (!index || *index >= parent->size()) return false;
  parent->erase(*index);
  return true;
}

const std::string* TextMember(const TModel& operation, const char* name) {
  const auto found = operation.find(name);
  return found != operation.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool ModelApplyOne(TModel& document, const TModel& operation) {
  if (!operation.is_object()) return false;
  const std::string* op = TextMember(operation, "op");
  const std::string* pathText = TextMember(operation, "path");
  if (!op || !pathText) return false;
  const std::optional<std::vector<std::string>> path = Tokens(*pathText);
  if (!path) return false;
  const auto value = operation.find("value");
  const bool hasValue = value != operation.end();
  if (*op == "add" || *op == "replace") return hasValue && ModelPut(document, *path, *value, *op == "replace");
  if (*op == "remove") return ModelRemove(document, *path);
  if (*op == "test") {
    const TModel* target = Resolve(document, *path, path->size());
    return hasValue && target && ModelEqual(*target, *value);
  }
  if (*op != "move" && *op != "copy") return false;
  const std::string* fromText = TextMember(operation, "from");
  if (!fromText) return false;
  const std::optional<std::vector<std::string>> from = Tokens(*fromText);
  if (!from) return false;
  const TModel* source = Resolve(document, *from, from->size());
  if (!source) return false;
  const TModel moved = *source;
  if (*op == "copy") return ModelPut(document, *path, moved, false);
  const bool inside = path->size() > from->size() && std::equal(from->begin(), from->end(), path->begin());
  if (inside) return false;  // a value cannot move into itself
  if (*path == *from) return true;
  return ModelRemove(document, *from) && ModelPut(document, *path, moved, false);
}

// All or nothing: the patched document, or nothing when an operation fails.
std::optional<TModel> ModelPatch(const TModel& document, const TModel& operations) {
  if (!operations.is_array()) return std::nullopt;
  TModel patched = document;
  for (const TModel& operation : operations)
    if (!ModelApplyOne(patched, operation)) return std::nullopt;
  return patched;
}

// One step of a [] chain: a member name or an element index.
struct TStep {
  bool IsIndex = false;
  std::string_view Name;
  std::size_t Index = 0;
};

// Stores `value` through the chain as the face's slots do, or answers false when a
// step meets a value of another kind (the face throws then, before any change).
bool ModelStore(TModel& document, const std::vector<TStep>& steps, const TModel& value) {
  const TModel* at = &document;
  for (const TStep& step : steps) {
    if (!at) break;  // missing from here on: every container is made
    if (!at->is_null() && (step.IsIndex ? !at->is_array() : !at->is_object())) return false;
    if (at->is_null()) {
      at = nullptr;
    } else if (step.IsIndex) {
      at = step.Index < at->size() ? &(*at)[step.Index] : nullptr;
    } else {
      const auto found = at->find(std::string(step.Name));
      at = found != at->end() ? &*found : nullptr;
    }
  }
  TModel* into = &document;
  for (const TStep& step : steps) into = step.IsIndex ? &(*into)[step.Index] : &(*into)[std::string(step.Name)];
  *into = value;
  return true;
}

class TProgram {
 public:
  explicit TProgram(FuzzedDataProvider& input) : In(input) {}

  void Run() {
    for (std::size_t step = 0; step < MaxSteps && In.remaining_bytes() > 0; ++step) {
      Step();
      for (std::size_t r = 0; r < Registers; ++r) {
        if (!Same(ModelOf(Faces[r]), Models[r])) Fail("a register does not hold its model");
        if (Nodes(Models[r]) > MaxNodes) return;
      }
    }
    for (std::size_t r = 0; r < Registers; ++r) CheckDump(r);
  }

 private:
  std::size_t Register() { return In.ConsumeIntegralInRange<std::size_t>(0, Registers - 1); }
  std::string_view Name() { return Names[In.ConsumeIntegralInRange<std::size_t>(0, Names.size() - 1)]; }

  TModel Number() {
    static constexpr std::int64_t Integers[] = {
        0, 1, -1, 42, std::int64_t{1} << 53, -(std::int64_t{1} << 53), INT64_MIN, INT64_MAX};
    static constexpr double Doubles[] = {0.0, -0.0, 0.1, 1.0, 2.5, -1.5, 1e300, 5e-324, 1e16, 0x1p63, 123456789.125};
    switch (In.ConsumeIntegralInRange(0, 4)) {
      case 0: return In.ConsumeIntegralInRange<std::int64_t>(-3, 3);
      case 1: return In.PickValueInArray(Integers);
      case 2: return In.PickValueInArray(Doubles);
      case 3: return static_cast<double>(In.ConsumeIntegralInRange(-3, 3));
      default: {
        const double bits = std::bit_cast<double>(In.ConsumeIntegral<std::uint64_t>());
        return std::isfinite(bits) ? bits : 0.5;
      }
    }
  }

  TModel Value(int depth) {
    switch (In.ConsumeIntegralInRange(0, depth > 0 ? 7 : 4)) {
      case 0: return nullptr;
      case 1: return In.ConsumeBool();
      case 2: return Number();
      case 3:
      case 4: return std::string(Name());
      case 5:
      case 6: {
        TModel object = TModel::object();
        for (int n = In.ConsumeIntegralInRange(0, 3); n > 0; --n) object[std::string(Name())] = Value(depth - 1);
        return object;
      }
      default: {
        TModel array = TModel::array();
        for (int n = In.ConsumeIntegralInRange(0, 3); n > 0; --n) array.push_back(Value(depth - 1));
        return array;
      }
    }
  }

  // A pointer: mostly a walk into `document` with now and then a token past it, else
  // tokens of their own, or a malformed text.
  std::string Pointer(const TModel& document) {
    const int shape = In.ConsumeIntegralInRange(0, 9);
    if (shape == 9) {
      static constexpr const char* Malformed[] = {"a", "/~", "/~2", "~1", "/a~"};
      return In.PickValueInArray(Malformed);
    }
    std::string pointer;
    if (shape >= 6) {
      for (int n = In.ConsumeIntegralInRange(0, 3); n > 0; --n) pointer += Escaped(Name());
      return pointer;
    }
    const TModel* at = &document;
    while (at->is_structured() && !at->empty() && In.ConsumeIntegralInRange(0, 3) != 0) {
      const std::size_t pick = In.ConsumeIntegralInRange<std::size_t>(0, at->size() - 1);
      if (at->is_array()) {
        pointer += "/" + std::to_string(pick);
        at = &(*at)[pick];
      } else {
        auto it = at->begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick));
        pointer += Escaped(it.key());
        at = &*it;
      }
    }
    if (shape == 5)
      pointer += at->is_array() ? (In.ConsumeBool() ? "/-" : "/" + std::to_string(at->size())) : Escaped(Name());
    return pointer;
  }

  TModel PatchOperations(const TModel& document) {
    static constexpr const char* Ops[] = {"add", "remove", "replace", "move", "copy", "test", "nothing"};
    TModel operations = TModel::array();
    for (int n = In.ConsumeIntegralInRange(1, 3); n > 0; --n) {
      const std::string op = In.PickValueInArray(Ops);
      TModel operation = {{"op", op}, {"path", Pointer(document)}};
      if (op == "add" || op == "replace" || op == "test") {
        // A test mostly asks what is there, so that the operations after it run.
        const std::optional<std::vector<std::string>> tokens = Tokens(operation["path"].get<std::string>());
        TModel copy = document;
        const TModel* there = tokens ? Resolve(copy, *tokens, tokens->size()) : nullptr;
        operation["value"] = op == "test" && there && In.ConsumeBool() ? *there : Value(2);
      }
      if (op == "move" || op == "copy") operation["from"] = Pointer(document);
      switch (In.ConsumeIntegralInRange(0, 15)) {
        case 0:
          operation.erase(In.ConsumeBool() ? "op" : In.ConsumeBool() ? "path" : In.ConsumeBool() ? "from" : "value");
          break;
        case 1: operation["path"] = 0; break;
        case 2: operation = Value(1); break;
        default: break;
      }
      operations.push_back(std::move(operation));
    }
    return operations;
  }

  std::vector<TStep> Steps(const TModel& document) {
    std::vector<TStep> steps;
    const TModel* at = &document;
    for (int n = In.ConsumeIntegralInRange(1, 2); n > 0; --n) {
      TStep step;
      step.IsIndex = at && at->is_array() ? In.ConsumeIntegralInRange(0, 5) != 0 : In.ConsumeIntegralInRange(0, 5) == 0;
      if (step.IsIndex) {
        step.Index = In.ConsumeIntegralInRange<std::size_t>(0, at && at->is_array() ? at->size() + 1 : 2);
        at = at && at->is_array() && step.Index < at->size() ? &(*at)[step.Index] : nullptr;
      } else {
        step.Name = Name();
        const auto found = at && at->is_object() ? at->find(std::string(step.Name)) : TModel::const_iterator();
        at = at && at->is_object() && found != at->end() ? &*found : nullptr;
      }
      steps.push_back(step);
    }
    return steps;
  }

  void Step() {
    const std::size_t r = Register();
    Json& face = Faces[r];
    TModel& model = Models[r];
    switch (In.ConsumeIntegralInRange(0, 14)) {
      case 0: {
        model = Value(3);
        // Built through the face, or read from the peer's text.
        face = In.ConsumeBool() ? FaceOf(model) : Json::Parse(model.dump());
        break;
      }
      case 1: {
        const std::size_t from = Register();
        Faces[r] = Faces[from];
        Models[r] = Models[from];
        break;
      }
      case 2: {
        const std::size_t from = Register();
        Faces[r] = Faces[from].Clone();
        Models[r] = Models[from];
        break;
      }
      case 3: Store(face, model); break;
      case 4: PushBack(face, model); break;
      case 5: EraseName(face, model); break;
      case 6: EraseIndex(face, model); break;
      case 7: ReadPointer(face, model); break;
      case 8: ReadConst(face, model); break;
      case 9: Patch(face, model); break;
      case 10: {
        const TModel patch = In.ConsumeBool() ? Value(3) : Models[Register()];
        face.MergePatch(FaceOf(patch));
        model.merge_patch(patch);
        break;
      }
      case 11: Diff(r, Register()); break;
      case 12: {
        // A value stored into itself is stored as it was before the store.
        const TModel before = model;
        if (In.ConsumeBool()) {
          const std::string_view name = Name();
          const bool fits = model.is_null() || model.is_object();
          try {
            face[name] = face;
            if (!fits) Fail("a store into a member of a scalar succeeded");
            model[std::string(name)] = before;
          } catch (const JsonError&) {
            if (fits) Fail("a store of a value into its own member failed");
          }
        } else {
          const bool fits = model.is_null() || model.is_array();
          try {
            face.PushBack(face);
            if (!fits) Fail("PushBack onto a scalar succeeded");
            model.push_back(before);
          } catch (const JsonError&) {
            if (fits) Fail("PushBack of a value onto itself failed");
          }
        }
        break;
      }
      case 13: {
        const std::size_t other = Register();
        const bool equal = Faces[r] == Faces[other];
        if (equal != ModelEqual(Models[r], Models[other])) Fail("== disagrees with the model");
        if (equal && std::hash<Json>{}(Faces[r]) != std::hash<Json>{}(Faces[other])) Fail("equal values hash apart");
        break;
      }
      default: {
        // A copy changed at once: the copy and the original part.
        const std::size_t into = Register();
        Faces[into] = face;
        Models[into] = model;
        Store(Faces[into], Models[into]);
        break;
      }
    }
  }

  void Store(Json& face, TModel& model) {
    const std::vector<TStep> steps = Steps(model);
    const TModel value = Value(2);
    const TModel before = model;
    const bool stored = ModelStore(model, steps, value);
    try {
      if (steps.size() == 1) {
        if (steps[0].IsIndex) {
          face[steps[0].Index] = FaceOf(value);
        } else {
          face[steps[0].Name] = FaceOf(value);
        }
      } else if (steps[0].IsIndex) {
        if (steps[1].IsIndex) {
          face[steps[0].Index][steps[1].Index] = FaceOf(value);
        } else {
          face[steps[0].Index][steps[1].Name] = FaceOf(value);
        }
      } else if (steps[1].IsIndex) {
        face[steps[0].Name][steps[1].Index] = FaceOf(value);
      } else {
        face[steps[0].Name][steps[1].Name] = FaceOf(value);
      }
      if (!stored) Fail("a store through a value of another kind succeeded");
    } catch (const JsonError&) {
      if (stored) Fail("a store the model makes failed");
      model = before;
    }
  }

  void PushBack(Json& face, TModel& model) {
    const TModel value = Value(2);
    if (In.ConsumeBool()) {
      const bool fits = model.is_null() || model.is_array();
      try {
        face.PushBack(FaceOf(value));
        if (!fits) Fail("PushBack onto a scalar succeeded");
        model.push_back(value);
      } catch (const JsonError&) {
        if (fits) Fail("PushBack onto an array failed");
      }
      return;
    }
    const std::string_view name = Name();
    const bool parentFits = model.is_null() || model.is_object();
    const auto found = model.is_object() ? model.find(std::string(name)) : TModel::iterator();
    const bool fits =
        parentFits && (!model.is_object() || found == model.end() || found->is_null() || found->is_array());
    try {
      face[name].PushBack(FaceOf(value));
      if (!fits) Fail("PushBack through a slot onto a scalar succeeded");
      model[std::string(name)].push_back(value);
    } catch (const JsonError&) {
      if (fits) Fail("PushBack through a slot failed");
    }
  }

  void EraseName(Json& face, TModel& model) {
    const std::string_view name = Name();
    try {
      const bool erased = face.Erase(name);
      if (!model.is_object()) Fail("Erase of a member of a non-object succeeded");
      if (erased != (model.erase(std::string(name)) == 1)) Fail("Erase answers otherwise than the model");
    } catch (const JsonError&) {
      if (model.is_object()) Fail("Erase of a member of an object failed");
    }
  }

  void EraseIndex(Json& face, TModel& model) {
    const std::size_t index = In.ConsumeIntegralInRange<std::size_t>(0, model.is_array() ? model.size() : 1);
    const bool there = model.is_array() && index < model.size();
    try {
      face.Erase(index);
      if (!there) Fail("Erase of an element that is not there succeeded");
      model.erase(index);
    } catch (const JsonError&) {
      if (there) Fail("Erase of an element that is there failed");
    }
  }

  void ReadPointer(const Json& face, TModel& model) {
    const std::string pointer = Pointer(model);
    const std::optional<std::vector<std::string>> tokens = Tokens(pointer);
    const TModel* expected = tokens ? Resolve(model, *tokens, tokens->size()) : nullptr;
    try {
      const Json found = face.AtPointer(pointer);
      if (!expected || !Same(ModelOf(found), *expected)) Fail("AtPointer found another value than the model");
      if (!face.Find(trellis::JsonPointer(pointer))) Fail("Find misses what AtPointer finds");
    } catch (const JsonError& error) {
      if (expected) Fail("AtPointer missed a value the model finds");
      if ((error.Code() == trellis::JsonErrorCode::BadPath) != !tokens)
        Fail("AtPointer's error is not BadPath exactly for a malformed pointer");
    }
  }

  void ReadConst(const Json& face, const TModel& model) {
    const TModel* expected = nullptr;
    std::optional<Json> found;
    try {
      if (In.ConsumeBool()) {
        const std::string_view name = Name();
        if (model.is_object() && model.contains(std::string(name))) expected = &model.at(std::string(name));
        found = face[name];
      } else {
        const std::size_t index = In.ConsumeIntegralInRange<std::size_t>(0, 3);
        if (model.is_array() && index < model.size()) expected = &model.at(index);
        found = face[index];
      }
    } catch (const JsonError&) {
    }
    if (static_cast<bool>(found) != static_cast<bool>(expected)) Fail("a const [] answers otherwise than the model");
    if (found && !Same(ModelOf(*found), *expected)) Fail("a const [] read another value than the model");
  }

  void Patch(Json& face, TModel& model) {
    const TModel operations = PatchOperations(model);
    const std::optional<TModel> expected = ModelPatch(model, operations);
    try {
      face.Patch(FaceOf(operations));
      if (!expected) Fail("a patch the model refuses applied");
      model = *expected;
    } catch (const JsonError&) {
      if (expected) Fail("a patch the model applies failed");
      // The register check after the step shows that nothing changed.
    }
  }

  void Diff(std::size_t from, std::size_t to) {
    const Json operations = Json::Diff(Faces[from], Faces[to]);
    if (ModelEqual(Models[from], Models[to]) && operations.Size() != 0) Fail("equal values have a difference");
    Json replayed = Faces[from];
    replayed.Patch(operations);
    if (!ModelEqual(ModelOf(replayed), Models[to])) Fail("Patch(Diff(a, b)) on a does not give b");
    const std::optional<TModel> byModel = ModelPatch(Models[from], ModelOf(operations));
    if (!byModel || !ModelEqual(*byModel, Models[to]))
      Fail("the model's patch of a difference does not give its target");
  }

  void CheckDump(std::size_t r) {
    const std::string text = Faces[r].Dump();
    const TModel reread = TModel::parse(text, nullptr, false);
    if (reread.is_discarded() || !Same(reread, Models[r])) Fail("the dumped text reads back to another value");
    const nlohmann::ordered_json ordered =
        nlohmann::ordered_json::parse(Faces[r].Dump({.Members = trellis::JsonMemberOrder::ByName}), nullptr, false);
    if (!InNameOrder(ordered)) Fail("members dumped by name are not in code point order");
  }

  static bool InNameOrder(const nlohmann::ordered_json& value) {
    if (!value.is_structured()) return true;
    const std::string* previous = nullptr;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (value.is_object()) {
        if (previous && !(*previous < it.key())) return false;  // UTF-8 bytes order as code points do
        previous = &it.key();
      }
      if (!InNameOrder(*it)) return false;
    }
    return true;
  }

  FuzzedDataProvider& In;
  std::array<Json, Registers> Faces;
  std::array<TModel, Registers> Models;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TProgram(input).Run();
  return 0;
}
