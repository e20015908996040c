// Puts, deletes and reads through paths on random trees, against a model of the path
// rules of docs/SYNTAX.md. The input builds a tree (objects, arrays, integers) with
// an object or an array at its root, then a program of GetAt, PutAt and DeleteAt
// through paths of names, ".name" (".." and a leading "." look nothing up), "[index]"
// with blanks around the index, "[]", a leading position on an array root, blanks and
// comments after the end, and now and then a path whose text does not read to its end
// (text after the end, a name after an index, a bracket left open). The model: a read
// finds the value each step names, or nothing; a put makes the containers its steps
// need on the way (before "." an object, before "[" an array, a missing element at its
// position, the array growing by absent slots) and keeps them when a later step
// fails, sets its last step's place ("[]" appends) and changes nothing at all for a
// path that does not read; a delete removes what a read finds (not for "[]", which
// only answers the last element). After every step the tree must be the model's.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "trellis/trellis.h"

using namespace trellis;
using fuzz::Fail;

namespace {

constexpr std::size_t MaxSteps = 24;
constexpr std::int32_t MaxIndex = 5;

// A value of the model: absent (an array's slot it grew by), an integer or a container.
struct TNode {
  enum class TKind { Absent, Integer, Object, Array } Kind = TKind::Absent;
  std::int64_t Integer = 0;
  std::map<std::u16string, TNode> Members;
  std::vector<TNode> Elements;
};

TNode Container(bool object) {
  TNode node;
  node.Kind = object ? TNode::TKind::Object : TNode::TKind::Array;
  return node;
}

TJsonRef EngineOf(const TNode& node) {
  switch (node.Kind) {
    case TNode::TKind::Absent: return {};
    case TNode::TKind::Integer: return NewInteger(node.Integer);
    case TNode::TKind::Object: {
      TJsonRef object = NewObject();
      for (const auto& [name, member] : node.Members) object->ToTable()->PutMember(name, EngineOf(member));
      return object;
    }
    default: {
      TJsonRef array = NewArray();
      for (const TNode& element : node.Elements) array->ToArray()->AppendElement(EngineOf(element));
      return array;
    }
  }
}

bool Same(IJsonValue* engine, const TNode& node) {
  if (!engine) return node.Kind == TNode::TKind::Absent;
  switch (node.Kind) {
    case TNode::TKind::Absent: return false;
    case TNode::TKind::Integer: return engine->GetKind() == skInteger && engine->ToInteger() == node.Integer;
    case TNode::TKind::Object: {
      if (engine->GetKind() != skObject ||
          engine->ToTable()->EntryCount() != static_cast<std::int32_t>(node.Members.size()))
        return false;
      for (const auto& [name, member] : node.Members) {
        const TJsonAvlEntry* entry = engine->ToTable()->FindEntry(name, fmExact);
        if (!entry || !Same(entry->MemberValue, member)) return false;
      }
      return true;
    }
    default: {
      const TJsonArray* array = engine->ToArray();
      if (!array || array->ElementCount() != static_cast<std::int32_t>(node.Elements.size())) return false;
      for (std::int32_t i = 0; i < array->ElementCount(); ++i)
        if (!Same(array->ElementAt(i), node.Elements[static_cast<std::size_t>(i)])) return false;
      return true;
    }
  }
}

// One step of a path.
struct TStep {
  enum class TKind { Name, Index, Last, Position } Kind = TKind::Name;  // Position: on an array root, first
  std::u16string Name;
  std::int32_t Index = 0;
};

// What a step leads to from `at`, or null.
TNode* Child(TNode& at, const TStep& step) {
  if (step.Kind == TStep::TKind::Name) {
    if (at.Kind != TNode::TKind::Object) return nullptr;
    const auto found = at.Members.find(step.Name);
    return found == at.Members.end() ? nullptr : &found->second;
  }
  if (at.Kind != TNode::TKind::Array || at.Elements.empty()) return nullptr;
  const std::size_t index =
      step.Kind == TStep::TKind::Last ? at.Elements.size() - 1 : static_cast<std::size_t>(step.Index);
  if (index >= at.Elements.size() || at.Elements[index].Kind == TNode::TKind::Absent) return nullptr;
  return &at.Elements[index];
}

TNode* ModelGet(TNode& root, const std::vector<TStep>& steps) {
  TNode* at = &root;
  for (const TStep& step : steps)
    if (!(at = Child(*at, step))) return nullptr;
  return at;
}

// Puts `value` at the step's place in `at` (a name's member, an index's slot, "[]"
// appending), growing an array by absent slots; false when `at` cannot take the step.
TNode* Place(TNode& at, const TStep& step, TNode value) {
  if (step.Kind == TStep::TKind::Name) {
    if (at.Kind != TNode::TKind::Object) return nullptr;
    return &(at.Members[step.Name] = std::move(value));
  }
  if (at.Kind != TNode::TKind::Array) return nullptr;
  const std::size_t index = step.Kind == TStep::TKind::Last ? at.Elements.size() : static_cast<std::size_t>(step.Index);
  if (at.Elements.size() <= index) at.Elements.resize(index + 1);
  return &(at.Elements[index] = std::move(value));
}

void ModelPut(TNode& root, const std::vector<TStep>& steps, const TNode& value) {
  TNode* at = &root;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    // Reading through "[]" meets the last element; making, it appends.
    TNode* next = steps[i].Kind == TStep::TKind::Last ? nullptr : Child(*at, steps[i]);
    if (!next) next = Place(*at, steps[i], Container(steps[i + 1].Kind == TStep::TKind::Name));
    if (!next) return;
    at = next;
  }
  Place(*at, steps.back(), value);
}

// The removed value, or absent.
TNode ModelDelete(TNode& root, const std::vector<TStep>& steps) {
  TNode* at = &root;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i)
    if (!(at = Child(*at, steps[i]))) return {};
  const TStep& last = steps.back();
  TNode* target = Child(*at, last);
  if (!target) return {};
  TNode removed = *target;
  if (last.Kind == TStep::TKind::Name) {
    at->Members.erase(last.Name);
  } else if (last.Kind != TStep::TKind::Last) {
    at->Elements.erase(at->Elements.begin() + last.Index);
  }
  return removed;
}

class TProgram {
 public:
  explicit TProgram(FuzzedDataProvider& input) : In(input) {}

  void Run() {
    TNode model = Container(In.ConsumeBool());
    Fill(model, 3);
    const TJsonRef root = EngineOf(model);
    for (std::size_t step = 0; step < MaxSteps && In.remaining_bytes() > 0; ++step) {
      const std::vector<TStep> steps = Steps(model);
      bool reads = true;
      const std::u16string path = Spelled(steps, reads);
      switch (In.ConsumeIntegralInRange(0, 2)) {
        case 0: {
          const TJsonRef found = root->GetAt(path);
          const TNode* expected = reads ? ModelGet(model, steps) : nullptr;
          if (!(expected ? Same(found.Get(), *expected) : !found)) Fail("GetAt found otherwise than the model");
          break;
        }
        case 1: {
          TNode value;
          value.Kind = TNode::TKind::Integer;
          value.Integer = In.ConsumeIntegral<std::int8_t>();
          if (In.ConsumeIntegralInRange(0, 3) == 0) {
            value = Container(true);
            Fill(value, 1);
          }
          root->PutAt(path, EngineOf(value));
          if (reads) ModelPut(model, steps, value);
          break;
        }
        default: {
          // A delete whose place is a slot the array grew by is left out: such a slot
          // reads as nothing, and the rules say no more of it.
          TNode* parent = steps.size() > 1 ? ModelGet(model, {steps.begin(), steps.end() - 1}) : &model;
          const TStep& last = steps.back();
          if (parent && parent->Kind == TNode::TKind::Array && last.Kind != TStep::TKind::Name &&
              !parent->Elements.empty()) {
            const std::size_t index =
                last.Kind == TStep::TKind::Last ? parent->Elements.size() - 1 : static_cast<std::size_t>(last.Index);
            if (index < parent->Elements.size() && parent->Elements[index].Kind == TNode::TKind::Absent) break;
          }
          const TJsonRef removed = root->DeleteAt(path);
          const TNode expected = reads ? ModelDelete(model, steps) : TNode();
          if (!Same(removed.Get(), expected)) Fail("DeleteAt removed otherwise than the model");
          break;
        }
      }
      if (!Same(root.Get(), model)) Fail("the tree is not the model's after a write");
    }
    root->ClearContent(true);
  }

 private:
  std::u16string Name() {
    static constexpr const char16_t* Names[] = {u"a", u"b", u"c", u"0", u"1"};
    return In.PickValueInArray(Names);
  }

  void Fill(TNode& node, int depth) {
    for (int n = In.ConsumeIntegralInRange(0, 3); n > 0; --n) {
      TNode child;
      const int kind = In.ConsumeIntegralInRange(0, depth > 0 ? 3 : 1);
      if (kind <= 1) {
        child.Kind = TNode::TKind::Integer;
        child.Integer = In.ConsumeIntegral<std::int8_t>();
      } else {
        child = Container(kind == 2);
        Fill(child, depth - 1);
      }
      if (node.Kind == TNode::TKind::Object) {
        node.Members[Name()] = std::move(child);
      } else {
        node.Elements.push_back(std::move(child));
      }
    }
  }

  // Mostly steps into what the tree holds, now and then past it.
  std::vector<TStep> Steps(TNode& root) {
    std::vector<TStep> steps;
    TNode* at = &root;
    const int count = In.ConsumeIntegralInRange(1, 4);
    for (int n = 0; n < count; ++n) {
      TStep step;
      const bool arrayHere = at ? at->Kind == TNode::TKind::Array : In.ConsumeBool();
      const int choice = In.ConsumeIntegralInRange(0, 9);
      if (n == 0 && root.Kind == TNode::TKind::Array) {
        step.Kind = TStep::TKind::Position;  // the only first step an array root takes
      } else if (n == 0 || choice == 0) {
        step.Kind = TStep::TKind::Name;
      } else if (choice == 1) {
        step.Kind = TStep::TKind::Last;
      } else {
        step.Kind = arrayHere != (choice == 2) ? TStep::TKind::Index : TStep::TKind::Name;
      }
      if (step.Kind == TStep::TKind::Name) {
        step.Name = Name();
      } else if (step.Kind != TStep::TKind::Last) {
        const std::int32_t size =
            at && at->Kind == TNode::TKind::Array ? static_cast<std::int32_t>(at->Elements.size()) : 0;
        step.Index = In.ConsumeIntegralInRange<std::int32_t>(0, std::min(size + 1, MaxIndex));
      }
      at = at ? Child(*at, step) : nullptr;
      steps.push_back(std::move(step));
    }
    return steps;
  }

  // The path's text, spelled one of the ways that mean the same, or now and then so
  // that it does not read to its end (`reads` false).
  std::u16string Spelled(const std::vector<TStep>& steps, bool& reads) {
    std::u16string text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const TStep& step = steps[i];
      switch (step.Kind) {
        case TStep::TKind::Name:
          if (i > 0 || In.ConsumeIntegralInRange(0, 5) == 0)
            text += In.ConsumeIntegralInRange(0, 5) == 0 ? u".." : u".";
          text += step.Name;
          break;
        case TStep::TKind::Position: text += Digits(step.Index); break;
        case TStep::TKind::Last: text += u"[]"; break;
        default: text += In.ConsumeBool() ? u"[" + Digits(step.Index) + u"]" : u"[ " + Digits(step.Index) + u" /*c*/ ]";
      }
    }
    switch (In.ConsumeIntegralInRange(0, 15)) {
      case 0: text += u" "; break;
      case 1: text += u" /*c*/"; break;
      case 2: text += u" //c"; break;
      case 3:
        text += u" x";
        reads = false;
        break;
      case 4:
        text += u"[";
        reads = false;
        break;
      case 5:
        if (steps.back().Kind == TStep::TKind::Index || steps.back().Kind == TStep::TKind::Last) {
          text += u"x";
          reads = false;
        }
        break;
      default: break;
    }
    return text;
  }

  static std::u16string Digits(std::int32_t number) {
    const std::string digits = std::to_string(number);
    return {digits.begin(), digits.end()};
  }

  FuzzedDataProvider& In;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TProgram(input).Run();
  return 0;
}
