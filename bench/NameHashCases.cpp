// Names built to share one hash against ordinary names of the same length: reading a
// document of such names, looking them up, putting them one at a time and copying
// the object, per member. "A\u00C8" and "BG" hash alike after any prefix, so the 2^16
// names of 16 such blocks (32 units each) share one hash; the ordinary names are
// made of "A\u00C8" and "BH" blocks, the same units but for one, and all differ in
// hash. A case's figure is its time per member; the one-hash case may take at most
// five times the ordinary one's.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cases.h"
#include "trellis/trellis.h"

namespace bench {
namespace {

constexpr int Blocks = 16;
constexpr std::size_t Members = std::size_t{1} << Blocks;
constexpr std::size_t ReadsPerIteration = 2000;

struct TNameSet {
  std::vector<std::u16string> Names;  // in the document's order
  std::u16string Text;                // the document: each name with its number
  trellis::TJsonRef Object;           // the document read
  std::vector<std::size_t> Reads;     // names to look up, drawn once
  std::size_t Next = 0;
};

std::shared_ptr<TNameSet> MakeNames(bool oneHash) {
  auto set = std::make_shared<TNameSet>();
  const char16_t* const second = oneHash ? u"BG" : u"BH";
  for (std::size_t number = 0; number < Members; ++number) {
    std::u16string name;
    for (int block = Blocks - 1; block >= 0; --block) name += (number >> block) & 1 ? second : u"A\u00C8";
    set->Names.push_back(std::move(name));
  }
  set->Text = u"{";
  for (std::size_t at = 0; at < Members; ++at) {
    if (at) set->Text += u',';
    set->Text += u'"' + set->Names[at] + u"\":" + trellis::Utf8ToUtf16(std::to_string(at));
  }
  set->Text += u'}';
  set->Object = trellis::ParseJson(set->Text);
  std::mt19937_64 random(Members);
  for (std::size_t read = 0; read < 64 * ReadsPerIteration; ++read) set->Reads.push_back(random() % Members);
  return set;
}

void ReportMembers(benchmark::State& state, std::size_t perIteration, bool sound) {
  if (!sound) return state.SkipWithError("a member went missing");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(perIteration));
}

void RegisterCases(const char* label, bool oneHash) {
  auto input = std::make_shared<std::shared_ptr<TNameSet>>();
  const auto load = [input, oneHash]() -> TNameSet& {
    if (!*input) *input = MakeNames(oneHash);
    return **input;
  };
  const auto counted = [](const trellis::TJsonRef& value) {
    return trellis::ValueIsKind(value, trellis::skObject) &&
           value->ToTable()->EntryCount() == static_cast<std::int32_t>(Members);
  };
  AddCase(CaseName("names_read", label, "trellis"), [load, counted](benchmark::State& state) {
    TNameSet& set = load();
    bool sound = true;
    for (auto _ : state) {
      trellis::TJsonRef root = trellis::ParseJson(set.Text);
      sound = sound && counted(root);
    }
    ReportMembers(state, Members, sound);
  });
  AddCase(CaseName("names_lookup", label, "trellis"), [load](benchmark::State& state) {
    TNameSet& set = load();
    const trellis::TJsonTableString& table = *set.Object->ToTable();
    std::size_t found = 0;
    for (auto _ : state) {
      for (std::size_t read = 0; read < ReadsPerIteration; ++read)
        found += table.MemberValueAt(set.Names[set.Reads[set.Next + read]]) != nullptr;
      set.Next = (set.Next + ReadsPerIteration) % set.Reads.size();
    }
    ReportMembers(state, ReadsPerIteration, found == static_cast<std::size_t>(state.iterations()) * ReadsPerIteration);
  });
  AddCase(CaseName("names_put", label, "trellis"), [load, counted](benchmark::State& state) {
    TNameSet& set = load();
    const trellis::TJsonRef value = trellis::NewInteger(1);
    bool sound = true;
    for (auto _ : state) {
      trellis::TJsonRef root = trellis::NewObject();
      for (const std::u16string& name : set.Names) root->ToTable()->PutMember(name, value);
      sound = sound && counted(root);
    }
    ReportMembers(state, Members, sound);
  });
  AddCase(CaseName("names_copy", label, "trellis"), [load, counted](benchmark::State& state) {
    TNameSet& set = load();
    bool sound = true;
    for (auto _ : state) {
      trellis::TJsonRef copy = set.Object->DeepCopy();
      sound = sound && counted(copy);
    }
    ReportMembers(state, Members, sound);
  });
}

}  // namespace

void RegisterNameHashCases(const TBenchData&) {
  RegisterCases("one-hash", true);
  RegisterCases("ordinary", false);
}

}  // namespace bench
