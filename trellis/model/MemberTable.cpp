// The member table: an AVL tree without parent links, ordered by name hash
// (highest first) and then by name, with an in-order cursor that records its path.
//
// Ownership: the tree owns its entries; each entry owns one counted
// reference to its value, taken and dropped by hand as each operation states.
// Descents record their path in a 64-bit direction word (and, for deletion, a
// 64-entry array on the stack), which covers every height an AVL tree of up to
// 2^31 entries can reach (at most 45 levels), so no operation recurses; only AddEntries
// takes a heap block, for a long run, and adds one entry at a time without it.
#include "trellis/model/MemberTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "trellis/model/JsonValue.h"
#include "trellis/model/detail/MemberIndex.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {

using detail::TBlockSource;
using detail::TJsonMemberIndex;
using detail::TNodePool;

namespace {

constexpr int MaxTreeDepth = MemberTreeLevels;

// A run of entries being sorted is a list of keys: an entry's hash inverted above its
// place in the run, so that keys in ascending order are the member order of the
// hashes, and entries of equal hash keep the order they were put in.
using TRunKey = std::uint64_t;
constexpr TRunKey RunKey(std::uint32_t hash, std::int32_t place) noexcept {
  return static_cast<TRunKey>(~hash) << 32 | static_cast<std::uint32_t>(place);
}
constexpr std::int32_t PlaceOf(TRunKey key) noexcept { return static_cast<std::int32_t>(key & 0xFFFFFFFFu); }
constexpr bool SameHash(TRunKey a, TRunKey b) noexcept { return ((a ^ b) >> 32) == 0; }

// Runs of up to this many entries are sorted on the stack, longer ones in a heap
// block; up to SortedByInsertion of them, by insertion.
constexpr std::int32_t RunOnStack = 64;
constexpr std::int32_t SortedByInsertion = 16;

void SortRun(TRunKey* keys, std::int32_t count) noexcept {
  if (count > SortedByInsertion) return std::sort(keys, keys + count);
  for (std::int32_t at = 1; at < count; ++at) {
    const TRunKey key = keys[at];
    std::int32_t place = at;
    for (; place > 0 && keys[place - 1] > key; --place) keys[place] = keys[place - 1];
    keys[place] = key;
  }
}

// An entry just linked as a leaf.
void MakeLeaf(TJsonAvlEntry* entry) noexcept {
  entry->LessChild = nullptr;
  entry->GreaterChild = nullptr;
  entry->BalanceFactor = 0;
}

// Compares two names whole, unit by unit as unsigned 16-bit numbers, zero units
// included: the difference of the first units that differ, or, when one name is the
// start of the other, the shorter first. For names without a zero unit this is the
// order of comparing them as zero-terminated texts.
// Names of one hash are compared at every level of a descent among them, and such
// names, when built to collide, share long starts: the common start is skipped four
// units at a time.
int CompareUnits(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength) noexcept {
  const std::size_t common = std::min(aLength, bLength);
  std::size_t i = 0;
  for (; common - i >= 4; i += 4) {
    std::uint64_t unitsA;
    std::uint64_t unitsB;
    std::memcpy(&unitsA, a + i, sizeof unitsA);
    std::memcpy(&unitsB, b + i, sizeof unitsB);
    if (unitsA != unitsB) break;
  }
  for (; i < common; ++i) {
    const int unitA = static_cast<std::uint16_t>(a[i]);
    const int unitB = static_cast<std::uint16_t>(b[i]);
    if (unitA != unitB) return unitA - unitB;
  }
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

bool StepWentGreater(std::uint64_t bits, int depth) noexcept { return (bits >> depth) & 1u; }

void SetStep(std::uint64_t& bits, int depth, bool greater) noexcept {
  const std::uint64_t mask = std::uint64_t{1} << depth;
  bits = greater ? bits | mask : bits & ~mask;
}

TJsonAvlEntry*& ChildOn(TJsonAvlEntry* entry, bool greater) noexcept {
  return greater ? entry->GreaterChild : entry->LessChild;
}

}  // namespace

int CompareWide(const char16_t* a, const char16_t* b) noexcept {
  static constexpr char16_t Empty[1] = {0};
  if (!a) a = Empty;
  if (!b) b = Empty;
  for (;; ++a, ++b) {
    const int unitA = static_cast<std::uint16_t>(*a);
    const int unitB = static_cast<std::uint16_t>(*b);
    if (unitA != unitB || unitA == 0) return unitA - unitB;
  }
}

int CompareWideN(const char16_t* a, const char16_t* b, std::uint32_t count) noexcept {
  static constexpr char16_t Empty[1] = {0};
  if (!a) a = Empty;
  if (!b) b = Empty;
  for (std::uint32_t i = 0; i < count; ++i) {
    const int unitA = static_cast<std::uint16_t>(a[i]);
    const int unitB = static_cast<std::uint16_t>(b[i]);
    if (unitA != unitB || unitA == 0) return unitA - unitB;
  }
  return 0;
}

std::int32_t WideLength(const char16_t* text) noexcept {
  if (!text) return 0;
  const char16_t* end = text;
  while (*end) ++end;
  return static_cast<std::int32_t>(end - text);
}

// ---- entries ----

TJsonAvlEntry* TJsonAvlEntry::Make(TBlockSource source, std::u16string_view name, std::uint32_t hash,
                                   IJsonValue* value) {
  if (name.size() > MaxNameLength) throw std::length_error("member name too long");
  const std::size_t bytes = BlockBytes(name.size());
  void* block = bytes <= TNodePool::LargestBlock ? source.TakePooled(bytes) : source.TakeLarge(bytes);
  if (!block) block = ::operator new(bytes);
  auto* entry = new (block) TJsonAvlEntry(hash, static_cast<std::uint32_t>(name.size()), value);
  if (!name.empty()) std::memcpy(static_cast<char*>(block) + NameOffset, name.data(), name.size() * sizeof(char16_t));
  return entry;
}

void TJsonAvlEntry::SetEntryValue(const TJsonRef& value) {
  detail::TArena::NoteChangeAt(this);
  IJsonValue* incoming = value.Get();
  if (incoming) incoming->AddRef();
  IJsonValue* previous = MemberValue;
  MemberValue = incoming;
  if (previous) previous->Release();
}

// ---- tree ----

// As SetEntryValue(nullptr) would, but without a temporary reference.
void TJsonAvlTree::ReleaseEntry(TJsonAvlEntry* entry, bool clearContent) {
  if (IJsonValue* value = entry->MemberValue) {
    if (clearContent) value->ClearContent(true);
    value = entry->MemberValue;  // clearing may have run code that replaced it
    entry->MemberValue = nullptr;
    if (value) TJsonValue::Of(value)->Release();
  }
  TJsonAvlEntry::Free(entry);
}

int TJsonAvlTree::CompareEntries(const TJsonAvlEntry& a, const TJsonAvlEntry& b) {
  const std::u16string_view aName = a.Name();
  const std::u16string_view bName = b.Name();
  return CompareUnits(aName.data(), aName.size(), bName.data(), bName.size());
}

int TJsonAvlTree::CompareNameWithEntry(std::u16string_view name, const TJsonAvlEntry& entry) {
  const std::u16string_view entryName = entry.Name();
  return CompareUnits(name.data(), name.size(), entryName.data(), entryName.size());
}

TJsonAvlEntry* TJsonAvlTree::RotateAt(TJsonAvlEntry* pivot) noexcept {
  if (pivot->BalanceFactor > 0) {
    TJsonAvlEntry* child = pivot->GreaterChild;
    if (child->BalanceFactor < 0) {
      TJsonAvlEntry* grand = child->LessChild;
      pivot->GreaterChild = grand->LessChild;
      child->LessChild = grand->GreaterChild;
      grand->LessChild = pivot;
      grand->GreaterChild = child;
      pivot->BalanceFactor = grand->BalanceFactor > 0 ? -1 : 0;
      child->BalanceFactor = grand->BalanceFactor < 0 ? 1 : 0;
      grand->BalanceFactor = 0;
      return grand;
    }
    pivot->GreaterChild = child->LessChild;
    child->LessChild = pivot;
    const bool wasEven = child->BalanceFactor == 0;  // only during deletion
    child->BalanceFactor = wasEven ? -1 : 0;
    pivot->BalanceFactor = wasEven ? 1 : 0;
    return child;
  }
  TJsonAvlEntry* child = pivot->LessChild;
  if (child->BalanceFactor > 0) {
    TJsonAvlEntry* grand = child->GreaterChild;
    pivot->LessChild = grand->GreaterChild;
    child->GreaterChild = grand->LessChild;
    grand->GreaterChild = pivot;
    grand->LessChild = child;
    pivot->BalanceFactor = grand->BalanceFactor < 0 ? 1 : 0;
    child->BalanceFactor = grand->BalanceFactor > 0 ? -1 : 0;
    grand->BalanceFactor = 0;
    return grand;
  }
  pivot->LessChild = child->GreaterChild;
  child->GreaterChild = pivot;
  const bool wasEven = child->BalanceFactor == 0;
  child->BalanceFactor = wasEven ? 1 : 0;
  pivot->BalanceFactor = wasEven ? -1 : 0;
  return child;
}

void TJsonAvlTree::DropIndex(bool refuse) noexcept {
  IndexRefused = refuse;
  if (!Indexed) return;
  TJsonMemberIndex* const index = Top.Index;
  Top.Root = index->Root;
  Indexed = false;
  TJsonMemberIndex::Free(index);
}

void TJsonAvlTree::BuildIndexFor(std::int32_t members) noexcept {
  if (IndexRefused) return;
  if (Indexed && Top.Index->HasRoomFor(static_cast<std::size_t>(members))) return;
  // The slots are a power of two at most three quarters full, so each rebuild of a
  // growing table doubles them: a logarithmic number of rebuilds.
  TJsonMemberIndex* built;
  try {
    built = TJsonMemberIndex::Make(static_cast<std::size_t>(members));
  } catch (const std::bad_alloc&) {
    return DropIndex(true);
  }
  if (Indexed) {
    built->InsertAll(*Top.Index);
    built->Root = Top.Index->Root;
    TJsonMemberIndex::Free(Top.Index);
  } else {
    TJsonAvlIterator cursor(*this);
    for (cursor.Rewind(); TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
      if (!TJsonMemberIndex::Fits(entry)) {
        TJsonMemberIndex::Free(built);
        return DropIndex(true);
      }
      built->Insert(entry);
    }
    built->Root = Top.Root;
  }
  Top.Index = built;
  Indexed = true;
}

// Where `name` (of NameHash `hash`) goes against `entry` in the member order: below
// it (-1), above it (1) or at it (0). Hashes decide unless they are equal: higher
// hashes come first, on the less side.
namespace {
inline int OrderAgainst(std::u16string_view name, std::uint32_t hash, const TJsonAvlEntry& entry) {
  if (hash != entry.HashCode) return hash > entry.HashCode ? -1 : 1;
  return TJsonAvlTree::CompareNameWithEntry(name, entry);
}

// Where entry `placed` goes against `entry`, by the same order.
inline int OrderAgainst(const TJsonAvlEntry& placed, const TJsonAvlEntry& entry) {
  return OrderAgainst(placed.Name(), placed.HashCode, entry);
}
}  // namespace

TJsonAvlEntry* TJsonAvlTree::AddEntry(TJsonAvlEntry* entry) {
  if (Count == MostEntries) throw std::length_error("member table full");
  detail::TArena::NoteChangeAt(this);
  if (Count >= TJsonMemberIndex::IndexedMembers - 1) [[unlikely]]
    BuildIndexFor(Count + 1);
  ++Count;
  entry->GreaterChild = nullptr;
  entry->LessChild = nullptr;
  entry->BalanceFactor = 0;
  TJsonAvlEntry*& root = RootLink();
  if (!root) {
    root = entry;
    PlaceNewEntry(entry);
    if (Indexed) IndexNewEntry(entry);
    return entry;
  }

  // Descend, remembering the deepest unbalanced entry: only it can need a rotation.
  TJsonAvlEntry* pivot = nullptr;
  TJsonAvlEntry* pivotParent = nullptr;
  int pivotDepth = -1;
  TJsonAvlEntry* parent = nullptr;
  TJsonAvlEntry* current = root;
  std::uint64_t path = 0;
  int depth = 0;
  for (;;) {
    if (current->BalanceFactor != 0) {
      pivot = current;
      pivotParent = parent;
      pivotDepth = depth;
    }
    const int order = OrderAgainst(*entry, *current);
    if (order == 0) [[unlikely]] {
      std::swap(current->MemberValue, entry->MemberValue);
      --Count;
      ReleaseEntry(entry, false);
      return current;
    }
    const bool greater = order > 0;
    path |= static_cast<std::uint64_t>(greater) << depth;  // each depth is set once, from zero
    TJsonAvlEntry*& link = ChildOn(current, greater);
    if (!link) {
      link = entry;
      break;
    }
    parent = current;
    current = link;
    ++depth;
  }

  // Entries below the pivot down to the new entry's parent were even; they now lean
  // towards the path.
  int level = pivot ? pivotDepth + 1 : 0;
  TJsonAvlEntry* walker = pivot ? ChildOn(pivot, StepWentGreater(path, pivotDepth)) : root;
  for (; level <= depth; ++level) {
    const bool greater = StepWentGreater(path, level);
    walker->BalanceFactor = greater ? 1 : -1;
    walker = ChildOn(walker, greater);
  }

  if (pivot) {
    const int factor = pivot->BalanceFactor + (StepWentGreater(path, pivotDepth) ? 1 : -1);
    if (factor >= -1 && factor <= 1) {
      pivot->BalanceFactor = factor;
    } else {
      TJsonAvlEntry* subtree = RotateAt(pivot);
      if (pivotParent) {
        ChildOn(pivotParent, StepWentGreater(path, pivotDepth - 1)) = subtree;
      } else {
        root = subtree;
      }
    }
  }
  PlaceNewEntry(entry);
  if (Indexed) IndexNewEntry(entry);
  return entry;
}

void TJsonAvlTree::PlaceNewEntry(TJsonAvlEntry* entry) noexcept {
  if (NextPlace == LastPlace) [[unlikely]]
    RenumberPlaces(entry);
  entry->Place = NextPlace;
  if (NextPlace != LastPlace) ++NextPlace;
}

// The members but `added` (linked already, not yet placed) take the places from 0 in
// their order, so that it takes the next. Without memory for that, the places stay as
// they are and every later member shares the last one: those then follow the others
// and run in hash order among themselves.
void TJsonAvlTree::RenumberPlaces(const TJsonAvlEntry* added) noexcept {
  std::vector<const TJsonAvlEntry*> entries;
  try {
    AppendInInputOrder(entries);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::uint32_t place = 0;
  for (const TJsonAvlEntry* entry : entries) {
    if (entry != added) const_cast<TJsonAvlEntry*>(entry)->Place = place++;
  }
  NextPlace = place;
}

// When the places are 0 to Count - 1, as in a table read in or built by puts and not
// deleted from since, each entry goes straight to its place, in O(n) and without a
// sort; otherwise (places left free by deletions, or shared after they ran out) the
// entries are sorted by place, and those of one place by member order.
void TJsonAvlTree::AppendInInputOrder(std::vector<const TJsonAvlEntry*>& out) const {
  const std::size_t first = out.size();
  const std::uint32_t count = Count;
  out.resize(first + count);
  const TJsonAvlEntry** const slots = out.data() + first;
  bool placed = true;
  VisitEntries([slots, count, &placed](const TJsonAvlEntry* entry) {
    const std::uint32_t place = entry->Place;
    if (place < count && !slots[place]) {
      slots[place] = entry;
    } else {
      placed = false;
    }
  });
  if (placed) return;
  std::uint32_t at = 0;
  VisitEntries([slots, &at](const TJsonAvlEntry* entry) { slots[at++] = entry; });
  std::sort(slots, slots + count, [](const TJsonAvlEntry* a, const TJsonAvlEntry* b) {
    if (a->Place != b->Place) return a->Place < b->Place;
    return OrderAgainst(*a, *b) < 0;
  });
}

// The list is turned round first, into the order the entries were put.
TJsonAvlEntry* TJsonAvlTree::AddEachEntry(TJsonAvlEntry* latest, std::int32_t count) noexcept {
  TJsonAvlEntry* first = nullptr;
  for (std::int32_t at = 0; at < count; ++at) {
    TJsonAvlEntry* const earlier = latest->GreaterChild;
    latest->GreaterChild = first;
    first = latest;
    latest = earlier;
  }
  while (first) {
    TJsonAvlEntry* const next = first->GreaterChild;
    AddEntry(first);
    first = next;
  }
  return latest;
}

// Two entries take the shape that adding them one at a time gives: the first at the root.
void TJsonAvlTree::AddTwoEntries(TJsonAvlEntry* first, TJsonAvlEntry* second) noexcept {
  first->Place = 0;
  second->Place = 1;
  NextPlace = 2;
  const int order = OrderAgainst(*second, *first);  // as AddEntry decides
  if (order == 0) [[unlikely]] {
    std::swap(first->MemberValue, second->MemberValue);
    ReleaseEntry(second, false);
    MakeLeaf(first);
    Top.Root = first;
    Count = 1;
    return;
  }
  const bool greater = order > 0;
  MakeLeaf(second);
  first->LessChild = greater ? nullptr : second;
  first->GreaterChild = greater ? second : nullptr;
  first->BalanceFactor = greater ? 1 : -1;
  Top.Root = first;
  Count = 2;
}

// Of entries of equal hash, sorted by name and, for one name, by the order they were
// put (a sort of O(k log k) comparisons, so that names built to share a hash cost no
// more than a sort), the first of each name takes the values of the others in turn,
// as each AddEntry of that name would, and the others go with the values they leave. Returns how many keys are left;
// `lastWasRepeat` tells whether the last entry put was one of those that went.
std::int32_t TJsonAvlTree::MergeRepeatedNames(TRunKey* keys, TJsonAvlEntry* const* entries, std::int32_t count,
                                              bool& lastWasRepeat) noexcept {
  const auto entryOf = [entries](TRunKey key) { return entries[PlaceOf(key)]; };
  std::int32_t kept = 0;
  lastWasRepeat = false;
  for (std::int32_t at = 0; at < count;) {
    std::int32_t end = at + 1;
    while (end < count && SameHash(keys[end], keys[at])) ++end;
    std::sort(keys + at, keys + end, [&entryOf](TRunKey a, TRunKey b) {
      const int order = CompareEntries(*entryOf(a), *entryOf(b));
      return order != 0 ? order < 0 : PlaceOf(a) < PlaceOf(b);
    });
    const std::int32_t firstKept = kept;
    for (; at < end; ++at) {
      TJsonAvlEntry* const entry = entryOf(keys[at]);
      if (kept > firstKept && CompareEntries(*entry, *entryOf(keys[kept - 1])) == 0) {
        std::swap(entryOf(keys[kept - 1])->MemberValue, entry->MemberValue);
        if (PlaceOf(keys[at]) == count - 1) lastWasRepeat = true;
        ReleaseEntry(entry, false);
      } else {
        keys[kept++] = keys[at];
      }
    }
  }
  return kept;
}

TJsonAvlEntry* TJsonAvlTree::AddEntries(TJsonAvlEntry* latest, std::int32_t count) noexcept {
  detail::TArena::NoteChangeAt(this);
  if (Count != 0 || Indexed || count < 2) return AddEachEntry(latest, count);
  if (count == 2) {
    TJsonAvlEntry* const first = latest->GreaterChild;
    TJsonAvlEntry* const rest = first->GreaterChild;
    AddTwoEntries(first, latest);
    return rest;
  }
  TRunKey keysOnStack[RunOnStack];
  TJsonAvlEntry* entriesOnStack[RunOnStack];
  std::unique_ptr<TRunKey[]> keysOnHeap;
  std::unique_ptr<TJsonAvlEntry*[]> entriesOnHeap;
  TRunKey* keys = keysOnStack;
  TJsonAvlEntry** entries = entriesOnStack;
  if (count > RunOnStack) {
    keysOnHeap.reset(new (std::nothrow) TRunKey[static_cast<std::size_t>(count)]);
    entriesOnHeap.reset(new (std::nothrow) TJsonAvlEntry*[static_cast<std::size_t>(count)]);
    if (!keysOnHeap || !entriesOnHeap) return AddEachEntry(latest, count);
    keys = keysOnHeap.get();
    entries = entriesOnHeap.get();
  }
  bool repeatedHash = false;
  for (std::int32_t at = count - 1; at >= 0; --at, latest = latest->GreaterChild) {
    entries[at] = latest;
    latest->Place = static_cast<std::uint32_t>(at);
    keys[at] = RunKey(latest->HashCode, at);
  }
  NextPlace = static_cast<std::uint32_t>(count);
  SortRun(keys, count);
  for (std::int32_t at = 1; at < count; ++at) repeatedHash |= SameHash(keys[at - 1], keys[at]);
  bool lastWasRepeat = false;
  const std::int32_t kept = repeatedHash ? MergeRepeatedNames(keys, entries, count, lastWasRepeat) : count;

  // Each subtree takes the middle of its span as its root, the smaller half on the
  // less side: a subtree of n entries is std::bit_width(n) levels tall, so a greater
  // side is as tall as the less side or one level taller. Spans of up to three
  // entries are linked at once; of the others, the greater half waits on the stack.
  struct TSpan {
    TJsonAvlEntry** Link;
    std::int32_t First;
    std::int32_t Count;
  };
  TSpan spans[MaxTreeDepth];
  int waiting = 0;
  spans[waiting++] = {&Top.Root, 0, kept};
  while (waiting > 0) {
    TSpan span = spans[--waiting];
    for (;;) {
      const std::int32_t less = (span.Count - 1) / 2;
      const std::int32_t greater = span.Count - 1 - less;
      TJsonAvlEntry* const entry = entries[PlaceOf(keys[span.First + less])];
      *span.Link = entry;
      entry->BalanceFactor =
          std::bit_width(static_cast<std::uint32_t>(greater)) - std::bit_width(static_cast<std::uint32_t>(less));
      if (span.Count <= 3) {
        entry->LessChild = less ? entries[PlaceOf(keys[span.First])] : nullptr;
        entry->GreaterChild = greater ? entries[PlaceOf(keys[span.First + less + 1])] : nullptr;
        if (less) MakeLeaf(entry->LessChild);
        if (greater) MakeLeaf(entry->GreaterChild);
        break;
      }
      spans[waiting++] = {&entry->GreaterChild, span.First + less + 1, greater};
      span = {&entry->LessChild, span.First, less};
    }
  }
  Count = kept;

  // An index as the puts would have left it: they build it for the count a table
  // reaches with the last put, which a repeated name does not add to.
  const std::int32_t members = kept + (lastWasRepeat ? 1 : 0);
  if (members >= TJsonMemberIndex::IndexedMembers) BuildIndexFor(members);
  return latest;
}

void TJsonAvlTree::IndexNewEntry(TJsonAvlEntry* entry) noexcept {
  if (!TJsonMemberIndex::Fits(entry)) return DropIndex(true);
  if (!Top.Index->HasRoomFor(static_cast<std::size_t>(Count))) return DropIndex(false);
  Top.Index->Insert(entry);
}

// An indexed table finds a name through the index unless another member holds its
// hash there; then, as without an index, through the tree.
TJsonAvlEntry* TJsonAvlTree::FindExact(std::u16string_view name, std::uint32_t hash) const noexcept {
  TJsonAvlEntry* current = Top.Root;
  if (Indexed) {
    TJsonAvlEntry* const found = Top.Index->Find(hash);
    if (!found || CompareNameWithEntry(name, *found) == 0) return found;
    current = Top.Index->Root;
  }
  while (current) {
    const int order = OrderAgainst(name, hash, *current);
    if (order == 0) return current;
    current = order < 0 ? current->LessChild : current->GreaterChild;
  }
  return nullptr;
}

TJsonAvlEntry* TJsonAvlTree::AnyOfHash(std::uint32_t hash) const noexcept {
  TJsonAvlEntry* current = RootEntry();
  while (current && current->HashCode != hash)
    current = hash > current->HashCode ? current->LessChild : current->GreaterChild;
  return current;
}

TJsonAvlEntry* TJsonAvlTree::FindEntry(std::u16string_view name, TJsonFindMode mode) const {
  const std::uint32_t hash = TJsonAvlEntry::NameHash(name);
  if (mode == fmExact) return FindExact(name, hash);
  if (Indexed && (mode & fmExact)) {
    TJsonAvlEntry* const found = Top.Index->Find(hash);
    if (found && CompareNameWithEntry(name, *found) == 0) return found;
  }
  const int bias = (mode & fmPreceding) ? 1 : (mode & fmFollowing) ? -1 : 0;
  TJsonAvlEntry* answer = nullptr;
  TJsonAvlEntry* current = RootEntry();
  while (current) {
    int order = OrderAgainst(name, hash, *current);
    if (order == 0) {
      if (mode & fmExact) return current;
      order = bias > 0 ? -1 : 1;
    }
    if (bias != 0 && (order > 0) == (bias > 0)) answer = current;
    current = order < 0 ? current->LessChild : current->GreaterChild;
  }
  return answer;
}

void TJsonAvlTree::DeleteMember(std::u16string_view name, TJsonRef& out) {
  detail::TArena::NoteChangeAt(this);
  TJsonAvlEntry* path[MaxTreeDepth];
  std::uint64_t steps = 0;
  const std::uint32_t hash = TJsonAvlEntry::NameHash(name);
  TJsonAvlEntry*& root = RootLink();
  TJsonAvlEntry* target = root;
  int targetDepth = 0;
  for (;;) {
    if (!target) return;
    const int order = OrderAgainst(name, hash, *target);
    if (order == 0) break;
    path[targetDepth] = target;
    SetStep(steps, targetDepth, order > 0);
    target = ChildOn(target, order > 0);
    ++targetDepth;
  }
  path[targetDepth] = target;

  // The replacement comes from the taller side (the successor when even).
  const bool towardsGreater = target->BalanceFactor >= 0;
  TJsonAvlEntry* firstStep = ChildOn(target, towardsGreater);
  int rebalanceDepth;
  if (!firstStep) {
    if (targetDepth == 0) {
      root = nullptr;
    } else {
      ChildOn(path[targetDepth - 1], StepWentGreater(steps, targetDepth - 1)) = nullptr;
    }
    rebalanceDepth = targetDepth - 1;
  } else {
    SetStep(steps, targetDepth, towardsGreater);
    TJsonAvlEntry* replacement = firstStep;
    int depth = targetDepth + 1;
    while (TJsonAvlEntry* next = ChildOn(replacement, !towardsGreater)) {
      path[depth] = replacement;
      SetStep(steps, depth, !towardsGreater);
      replacement = next;
      ++depth;
    }
    ChildOn(path[depth - 1], StepWentGreater(steps, depth - 1)) = ChildOn(replacement, towardsGreater);
    replacement->LessChild = target->LessChild;
    replacement->GreaterChild = target->GreaterChild;
    replacement->BalanceFactor = target->BalanceFactor;
    if (targetDepth == 0) {
      root = replacement;
    } else {
      ChildOn(path[targetDepth - 1], StepWentGreater(steps, targetDepth - 1)) = replacement;
    }
    path[targetDepth] = replacement;
    rebalanceDepth = depth - 1;
  }

  // Walk back up: each level lost height on the recorded side until one stays as tall.
  for (int level = rebalanceDepth; level >= 0; --level) {
    TJsonAvlEntry* node = path[level];
    int factor = node->BalanceFactor + (StepWentGreater(steps, level) ? -1 : 1);
    if (factor == 2 || factor == -2) {
      TJsonAvlEntry* subtree = RotateAt(node);
      factor = subtree->BalanceFactor;
      if (level == 0) {
        root = subtree;
      } else {
        ChildOn(path[level - 1], StepWentGreater(steps, level - 1)) = subtree;
      }
    } else {
      node->BalanceFactor = factor;
    }
    if (factor != 0) break;
  }

  if (Indexed) Top.Index->Erase(target, AnyOfHash(hash));
  TJsonRef removed(target->MemberValue);
  --Count;
  ReleaseEntry(target, false);
  out = std::move(removed);
}

void TJsonAvlTree::RemoveAllEntries(bool clearContent) {
  detail::TArena::NoteChangeAt(this);
  DrainEntries([clearContent](TJsonAvlEntry* entry) { ReleaseEntry(entry, clearContent); });
}

TJsonAvlIterator TJsonAvlTree::NewCursor() const { return TJsonAvlIterator(*this); }

// ---- member table ----

TJsonRef TJsonTableString::GetMember(std::u16string_view name) const { return TJsonRef(MemberValueAt(name)); }

IJsonValue* TJsonTableString::MemberValueAt(std::u16string_view name) const noexcept {
  return MemberValueAt(name, TJsonAvlEntry::NameHash(name));
}

IJsonValue* TJsonTableString::MemberValueAt(std::u16string_view name, std::uint32_t hash) const noexcept {
  const TJsonAvlEntry* entry = FindExact(name, hash);
  return entry ? entry->MemberValue : nullptr;
}

// The argument's reference becomes the table's; when the name existed, the value
// swapped out travels with the discarded entry and loses its reference there.
void TJsonTableString::PutMember(std::u16string name, TJsonRef value) {
  PutMember(name, TJsonAvlEntry::NameHash(name), std::move(value));
}

void TJsonTableString::PutMember(TBlockSource source, std::u16string_view name, std::uint32_t hash, TJsonRef value) {
  if (Count == MostEntries) throw std::length_error("member table full");
  TJsonAvlEntry* entry = TJsonAvlEntry::Make(source, name, hash, value.Get());
  static_cast<void>(value.Detach());
  AddEntry(entry);
}

void TJsonTableString::PutCopiedMember(std::u16string_view name, std::uint32_t hash, TJsonRef value,
                                       std::uint32_t place) {
  if (Count == MostEntries) throw std::length_error("member table full");
  TJsonAvlEntry* entry = TJsonAvlEntry::Make(name, hash, value.Get());
  static_cast<void>(value.Detach());
  entry = AddEntry(entry);
  entry->Place = place;
  if (place >= NextPlace) NextPlace = place < LastPlace ? place + 1 : LastPlace;
}

void TJsonTableString::CompactMembers(bool deep) {
  std::vector<std::u16string> absentNames;
  TJsonAvlIterator cursor(*this);
  for (cursor.Rewind(); TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance()) {
    if (!entry->MemberValue) {
      absentNames.emplace_back(entry->Name());
    } else if (deep) {
      entry->MemberValue->Compact(true);
    }
  }
  for (const std::u16string& name : absentNames) {
    TJsonRef dropped;
    DeleteMember(name, dropped);
  }
}

// ---- cursor ----

void TJsonAvlIterator::Rewind() noexcept {
  PathDepth = -1;
  PathBits = 0;
  TJsonAvlEntry* entry = OwnerTree->RootEntry();
  if (!entry) return;
  PathDepth = 0;
  while (TJsonAvlEntry* less = entry->LessChild) {
    PathEntries[PathDepth] = less;
    ++PathDepth;
    entry = less;
  }
}

TJsonAvlEntry* TJsonAvlIterator::CurrentEntry() const noexcept {
  if (PathDepth < 0) return nullptr;
  if (PathDepth == 0) return OwnerTree->RootEntry();
  return PathEntries[PathDepth - 1];
}

void TJsonAvlIterator::Advance() noexcept {
  TJsonAvlEntry* entry = CurrentEntry();
  if (!entry) return;
  if (TJsonAvlEntry* greater = entry->GreaterChild) {
    PathBits |= std::uint64_t{1} << PathDepth;
    PathEntries[PathDepth] = greater;
    ++PathDepth;
    entry = greater;
    while (TJsonAvlEntry* less = entry->LessChild) {
      PathBits &= ~(std::uint64_t{1} << PathDepth);
      PathEntries[PathDepth] = less;
      ++PathDepth;
      entry = less;
    }
    return;
  }
  for (;;) {
    if (PathDepth == 0) {
      PathDepth = -1;
      return;
    }
    --PathDepth;
    if (!StepWentGreater(PathBits, PathDepth)) return;
  }
}

}  // namespace trellis
