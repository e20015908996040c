// Member tables under names built to collide, against a plain model (the members in
// the order they were added, a put of a name there keeping its place). Names are
// made of two-unit blocks of equal weight in the hash, so that every name of k
// blocks has one hash whatever the blocks; names of other lengths, cut names, names
// that start longer ones, the empty name and names holding U+0000 stand beside them.
// The input is a program of puts, deletes, lookups, bulk puts of every name of one
// length (past the size at which a table keeps an index), deep copies that then go
// their own way, and round trips through the standard writer (in input order) and
// the dialect. After every step the table must answer every lookup as the model
// does, walk its members in hash order (highest first, then by name, a shorter name
// before a longer one it starts) and in input order as the model lists them, and a
// copy's original must stay as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "trellis/trellis.h"

using namespace trellis;
using fuzz::Fail;

namespace {

constexpr std::size_t MaxSteps = 40;
constexpr int MostBlocks = 11;  // 2048 names of one hash: past the size a table indexes
constexpr std::size_t SmallTable = 64;

// The hash as the member table defines it: hash * 129 + unit + 0x9E370001 for each
// unit, from 0, modulo 2^32.
std::uint32_t ModelHash(std::u16string_view name) {
  std::uint32_t hash = 0;
  for (const char16_t unit : name) hash = hash * 129u + unit + 0x9E370001u;
  return hash;
}

// Two blocks of equal weight: 0x41 * 129 + 0x200 == 0x42 * 129 + 0x17F.
constexpr char16_t Blocks[2][2] = {{0x41, 0x200}, {0x42, 0x17F}};

std::u16string FamilyName(int blocks, std::uint32_t bits) {
  std::u16string name;
  for (int block = 0; block < blocks; ++block) name.append(Blocks[(bits >> block) & 1], 2);
  return name;
}

// The members by name, each with the place it was added at and its value.
struct TModel {
  struct TMember {
    std::uint64_t Place;
    std::int64_t Value;
  };
  // Hashed by the standard library: family names share long starts, which an ordered
  // map would compare over and over.
  std::unordered_map<std::u16string, TMember> Members;
  std::uint64_t NextPlace = 0;

  void Put(std::u16string name, std::int64_t value) {
    const auto [member, added] = Members.try_emplace(std::move(name), TMember{NextPlace, value});
    if (added) {
      ++NextPlace;
    } else {
      member->second.Value = value;
    }
  }
  // The names in the order they were added.
  std::vector<std::pair<std::uint64_t, const std::u16string*>> InputOrder() const {
    std::vector<std::pair<std::uint64_t, const std::u16string*>> names;
    for (const auto& [name, member] : Members) names.emplace_back(member.Place, &name);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return names;
  }
};

// Names looked up in the table answer as in the model (some of them are absent).
void CheckLookups(const TJsonRef& object, const TModel& model, const std::vector<std::u16string>& probes) {
  TJsonTableString& table = *object->ToTable();
  if (table.EntryCount() != static_cast<std::int32_t>(model.Members.size()))
    Fail("the table's count is not the model's");
  for (const std::u16string& name : probes) {
    const auto found = model.Members.find(name);
    const TJsonRef value = table.GetMember(name);
    if (static_cast<bool>(value) != (found != model.Members.end())) Fail("a lookup answers otherwise than the model");
    if (value && value->ToInteger() != found->second.Value) Fail("a lookup finds another value than the model");
  }
}

// The table holds the model: the same members, in hash order and in input order.
void Check(const TJsonRef& object, const TModel& model) {
  const auto order = model.InputOrder();
  std::size_t at = 0;
  for (const TJsonMember& member : MembersInInputOrder(object)) {
    if (at >= order.size() || member.Name != *order[at].second) Fail("input order is not the order of the puts");
    if (member.Value->ToInteger() != model.Members.at(*order[at].second).Value)
      Fail("a member holds another value than the model");
    ++at;
  }
  if (at != order.size()) Fail("input order misses members");
  const std::u16string* previous = nullptr;
  std::uint32_t previousHash = 0;
  std::size_t walked = 0;
  for (const TJsonMember& member : Members(object)) {
    const std::uint32_t hash = ModelHash(member.Name);
    if (TJsonAvlEntry::NameHash(member.Name) != hash) Fail("the table's hash is not the defined hash");
    if (previous && !(hash < previousHash || (hash == previousHash && *previous < member.Name)))
      Fail("members are not in hash order, then by name");
    const auto found = model.Members.find(std::u16string(member.Name));
    if (found == model.Members.end() || found->second.Value != member.Value->ToInteger())
      Fail("a walk meets a member the model lacks");
    previous = &found->first;
    previousHash = hash;
    ++walked;
  }
  if (walked != model.Members.size()) Fail("a walk misses members");
}

class TProgram {
 public:
  explicit TProgram(FuzzedDataProvider& input) : In(input) {}

  void Run() {
    TJsonRef object = NewObject();
    TModel model;
    // The originals of deep copies, each with its model as it was when copied.
    std::vector<std::pair<TJsonRef, TModel>> originals;
    for (std::size_t step = 0; step < MaxSteps && In.remaining_bytes() > 0; ++step) {
      const int operation = In.ConsumeIntegralInRange(0, 7);
      switch (operation) {
        case 0:
        case 1: {
          std::u16string name = Name();
          const auto value = In.ConsumeIntegral<std::int64_t>();
          object->ToTable()->PutMember(name, NewInteger(value));
          model.Put(std::move(name), value);
          break;
        }
        case 2:
        case 3: {
          const std::u16string name = Name();
          TJsonRef removed;
          object->ToTable()->DeleteMember(name, removed);
          const auto found = model.Members.find(name);
          if (static_cast<bool>(removed) != (found != model.Members.end()))
            Fail("a delete answers otherwise than the model");
          if (removed && removed->ToInteger() != found->second.Value)
            Fail("a delete gave another value than the model");
          if (found != model.Members.end()) model.Members.erase(found);
          break;
        }
        case 4: {
          // Every name of one length, in rising or falling order of their bits.
          const int blocks = In.ConsumeIntegralInRange(1, MostBlocks);
          const bool falling = In.ConsumeBool();
          const std::uint32_t count = std::uint32_t{1} << blocks;
          for (std::uint32_t n = 0; n < count; ++n) {
            const std::uint32_t bits = falling ? count - 1 - n : n;
            object->ToTable()->PutMember(FamilyName(blocks, bits), NewInteger(bits));
            model.Put(FamilyName(blocks, bits), bits);
          }
          break;
        }
        case 5: {
          originals.emplace_back(object, model);
          object = object->DeepCopy();
          break;
        }
        case 6: {
          // The standard writer in input order, read back: the same table, the same order.
          const std::string text = ToJsonTextUtf8(*object, {.Indent = 0, .Members = moInput});
          const TJsonReadResult read = ReadJsonUtf8(text, {.Mode = TJsonReadOptions::TMode::Standard});
          if (!read || read.Value->GetKind() != skObject) Fail("the written table does not read back");
          object = read.Value;
          break;
        }
        default: {
          // The dialect writes in hash order, which its reader then adds in.
          const TJsonRef read = ParseJson(object->ToJsonText(false, true));
          if (!read || read->GetKind() != skObject) Fail("the dialect's text of the table does not read back");
          TModel reordered;
          for (const TJsonMember& member : Members(object))
            reordered.Put(std::u16string(member.Name), member.Value->ToInteger());
          object = read;
          model = std::move(reordered);
          break;
        }
      }
      std::vector<std::u16string> probes;
      for (int n = 0; n < 4; ++n) probes.push_back(Name());
      CheckLookups(object, model, probes);
      // The walks of a large table after each put or delete would cost the run most
      // of its time; they follow the steps that make a table anew, and the last.
      if (model.Members.size() <= SmallTable || operation >= 4) Check(object, model);
    }
    Check(object, model);
    for (const auto& [original, kept] : originals) Check(original, kept);
  }

 private:
  std::u16string Name() {
    switch (In.ConsumeIntegralInRange(0, 5)) {
      case 0: {
        static constexpr const char16_t* Plain[] = {u"", u"a", u"b", u"A"};
        std::u16string name = In.PickValueInArray(Plain);
        if (In.ConsumeBool()) name += char16_t{0};  // a U+0000 at the end, which the name keeps
        return name;
      }
      case 1: {
        // A family name cut inside a block, or with a unit more.
        std::u16string name = FamilyName(In.ConsumeIntegralInRange(1, 4), In.ConsumeIntegral<std::uint8_t>());
        if (In.ConsumeBool()) {
          name.pop_back();
        } else {
          name += In.ConsumeBool() ? char16_t{0} : Blocks[0][0];
        }
        return name;
      }
      default: return FamilyName(In.ConsumeIntegralInRange(1, MostBlocks), In.ConsumeIntegral<std::uint16_t>());
    }
  }

  FuzzedDataProvider& In;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TProgram(input).Run();
  return 0;
}
