// TTreeWalk: the one walk over a value tree that the whole-tree operations are built
// on (DeepCopy, ClearContent and Compact here in model/, MergeFrom in structure/,
// the serializer in writing/). It runs on an explicit stack, so a tree of any depth
// leaves the call stack flat: each frame is one container being walked with its
// position, Next steps to the frame's next member or element, Enter descends into a
// container and Leave returns to the enclosing one. What an operation does with each
// member or element is its own.
//
// What a walk is visiting is its own as well: the containers it has entered and not
// yet left are its path, kept in its frames (and, for deep paths, in a set of its
// own) and never marked in the values. So nothing has to be unmarked on any way out,
// and any number of walks may read one tree that nobody changes. A container met
// again while it is on the path means the tree contains itself; each operation says
// what it does then. The values' visiting flag belongs to callers: the operations
// read it (a value a caller has flagged is left alone) but never set it.
//
// Ownership: the walk borrows the containers and entries it walks and owns its
// frames, its path and whatever each frame's Data holds. A container must stay alive
// while it is on the walk; with the in-order step its table must also stay unchanged.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"
#include "trellis/model/MemberTable.h"

namespace trellis {

inline bool IsContainerKind(TJsonValueKind kind) noexcept { return kind == skObject || kind == skArray; }

// The hash of a pair of pointers: the key of a walk through two trees at once.
struct TPointerPairHash {
  template <class A, class B>
  std::size_t operator()(const std::pair<A*, B*>& pair) const noexcept {
    const std::size_t first = std::hash<A*>{}(pair.first);
    return first ^ (std::hash<B*>{}(pair.second) + 0x9E3779B97F4A7C15u + (first << 6) + (first >> 2));
  }
};

// A set of keys in one flat table (open addressing, linear probing), for the walks'
// records of what they have visited: no allocation per key. Keys are never Key{},
// which marks a free slot.
template <class Key, class Hash = std::hash<Key>>
class TFlatKeySet {
 public:
  bool Contains(const Key& key) const noexcept {
    if (Slots.empty()) return false;
    for (std::size_t at = Home(key);; at = Following(at)) {
      if (Slots[at] == key) return true;
      if (Slots[at] == Key{}) return false;
    }
  }
  // Answers false when the key is there already. Fails with std::bad_alloc before
  // the set changes.
  bool Insert(const Key& key) {
    if (Contains(key)) return false;
    if (2 * (Count + 1) > Slots.size()) Grow();
    Place(key);
    ++Count;
    return true;
  }
  // Removes the key if it is in the set. The keys after it in its run move back into
  // the freed slot where their probe from home would pass it, so no probe breaks.
  void Erase(const Key& key) noexcept {
    if (Slots.empty()) return;
    std::size_t freed = Home(key);
    while (!(Slots[freed] == key)) {
      if (Slots[freed] == Key{}) return;
      freed = Following(freed);
    }
    for (std::size_t at = Following(freed); !(Slots[at] == Key{}); at = Following(at)) {
      const std::size_t home = Home(Slots[at]);
      // Whether `home` lies cyclically outside (freed, at]: the probe passes `freed`.
      const bool passes = freed <= at ? (home <= freed || home > at) : (home <= freed && home > at);
      if (passes) {
        Slots[freed] = Slots[at];
        freed = at;
      }
    }
    Slots[freed] = Key{};
    --Count;
  }

 private:
  std::size_t Following(std::size_t at) const noexcept { return (at + 1) & (Slots.size() - 1); }
  // Fibonacci hashing spreads pointers, whose low bits are all zero, over the table.
  std::size_t Home(const Key& key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15u) >> Shift);
  }
  void Place(const Key& key) noexcept {
    std::size_t at = Home(key);
    while (!(Slots[at] == Key{})) at = Following(at);
    Slots[at] = key;
  }
  void Grow() {
    std::vector<Key> old(Slots.empty() ? 64 : 2 * Slots.size());
    Slots.swap(old);
    Shift = 64 - std::countr_zero(Slots.size());
    for (const Key& key : old) {
      if (!(key == Key{})) Place(key);
    }
  }

  std::vector<Key> Slots;  // a power of two of them, at most half taken
  std::size_t Count = 0;
  int Shift = 64;
};

// How a walk steps from one member of an object to the next.
enum class TMemberStep : std::uint8_t {
  // The in-order walk of the member table, its path sharing one stack with the
  // enclosing tables' paths: the fastest, for tables that stay unchanged while walked.
  InOrder,
  // A search for the member that follows the last one reached, by name: right also
  // when the walk itself adds members to a table it is walking (a merge whose target
  // is, or holds, its source).
  ByName,
};

// A member or element reached by Next.
struct TWalkChild {
  IJsonValue* Value = nullptr;           // borrowed from the container; absent allowed
  const TJsonAvlEntry* Entry = nullptr;  // the member's entry; null for an element
  std::int32_t Index = 0;                // the element's index
};

struct TNoWalkData {};

// `Data` is what the operation keeps per frame; `Key` what identifies a frame on the
// path (the container itself, unless the walk goes through two trees at once).
template <class Data = TNoWalkData, TMemberStep Step = TMemberStep::InOrder, class Key = const TJsonValue*,
          class KeyHash = std::hash<Key>>
class TTreeWalk {
  static constexpr bool ContainerKeyed = std::is_same_v<Key, const TJsonValue*>;

 public:
  struct TFrame {
    TFrame(TJsonValue& container, const Key& key, std::size_t pathBase, Data extra)
        : Container(&container), PathBase(pathBase), Extra(std::move(extra)) {
      if constexpr (!ContainerKeyed) OwnKey = key;
      if (TJsonArray* const elements = container.ToArray()) {
        Elements = elements;
        EndIndex = elements->ElementCount();
      } else {
        Table = container.ToTable();
        if constexpr (Step == TMemberStep::InOrder) {
          Pending = Table->RootEntry();
        } else {
          Last = nullptr;
        }
        EndIndex = -1;
      }
    }

    TJsonValue* Container;
    [[no_unique_address]] std::conditional_t<ContainerKeyed, TNoWalkData, Key>
        OwnKey;  // the key, unless the container is
    union {
      TJsonTableString* Table;  // an object's members
      TJsonArray* Elements;     // an array's elements
    };
    union {
      TJsonAvlEntry* Pending;     // in order: the subtree whose members come next
      const TJsonAvlEntry* Last;  // by name: the member reached last, or null
    };
    std::size_t PathBase;  // in order: where this table's entries start on the member path
    std::int32_t NextIndex = 0;
    std::int32_t EndIndex;  // the element count when the array was entered; -1 for an object
    [[no_unique_address]] Data Extra;
  };

  TTreeWalk() = default;
  TTreeWalk(const TTreeWalk&) = delete;
  TTreeWalk& operator=(const TTreeWalk&) = delete;

  bool Empty() const noexcept { return Count == 0; }
  std::size_t Depth() const noexcept { return Count; }
  TFrame& Top() noexcept { return Frames.back(); }
  bool OnPath(const Key& key) const requires(!ContainerKeyed) { return PathHolds(key); }
  // A container on the path is held by the one above it there (or is the first one),
  // and the slots that lead along the path stay as they are while the walk lasts: met
  // again through another slot, it has two references at least. A container with one
  // reference that is not the first is therefore known to be off the path unsearched
  // (and a deep one entered with one reference is left out of the set).
  [[gnu::always_inline]] bool OnPath(const TJsonValue* container) const requires ContainerKeyed {
    if (container->RefCount() <= 1 && container != Frames.front().Container) return false;
    return PathHolds(container);
  }

  // Descends into `container`, an object or an array whose key is not on the path.
  // Fails with std::bad_alloc before the walk changes. References to frames taken
  // before do not survive it.
  [[gnu::always_inline]] void Enter(TJsonValue& container, const Key& key, Data extra) {
    // A table's entries take at most its height on the member path.
    if constexpr (Step == TMemberStep::InOrder) {
      if (container.ValueKind() == skObject && MemberPath.size() - MemberPathHeight < MaxTableHeight) GrowMemberPath();
    }
    const bool deep = Count >= ScanLimit && MayBeMetAgain(container);
    if (deep) Deep.Insert(key);
    try {
      Frames.emplace_back(container, key, MemberPathHeight, std::move(extra));
    } catch (...) {
      if (deep) Deep.Erase(key);
      throw;
    }
    ++Count;
  }
  [[gnu::always_inline]] void Enter(TJsonValue& container, Data extra = {}) requires ContainerKeyed {
    Enter(container, &container, std::move(extra));
  }

  [[gnu::always_inline]] void Leave() noexcept {
    if constexpr (Step == TMemberStep::InOrder) MemberPathHeight = Frames.back().PathBase;
    if (Count > ScanLimit) Deep.Erase(KeyOf(Frames.back()));
    Frames.pop_back();
    --Count;
  }

  // The top frame's next member (in member order) or element (in index order, up to
  // the count the array had when entered); false when it has none left. The step
  // fetches ahead what the next steps will read.
  [[gnu::always_inline]] bool Next(TWalkChild& child) { return Next(Frames.back(), child); }
  // The same for the top frame, which the caller holds.
  [[gnu::always_inline]] bool Next(TFrame& frame, TWalkChild& child) {
    if (frame.EndIndex >= 0) return NextElement(frame, child);
    if constexpr (Step == TMemberStep::InOrder) {
      return NextInOrder(frame, child);
    } else {
      return NextByName(frame, child);
    }
  }

 private:
  // The elements fetched ahead of the one reached, and the element whose own first
  // elements are (small arrays, such as coordinate pairs, hold their element
  // pointers in their own node, fetched earlier).
  static constexpr std::int32_t ElementsAhead = 4;
  static constexpr std::int32_t NestedAhead = 2;
  // The outer frames are searched one by one (the depth of documents); deeper ones,
  // in trees built by code, are kept in a set too, so a search stays cheap at any depth.
  static constexpr std::size_t ScanLimit = 32;
  // Room for any height an AVL tree of 2^31 entries reaches.
  static constexpr std::size_t MaxTableHeight = TJsonAvlIterator::MaxDepth;

  static void FetchFirstElements(IJsonValue* element) noexcept {
    if (!element) return;
    const TJsonArray* nested = TJsonValue::Of(element)->ToArray();
    if (!nested) return;
    IJsonValue* const* const slots = nested->SlotData();  // two slots at least
    __builtin_prefetch(slots[0]);
    __builtin_prefetch(slots[1]);
  }

  [[gnu::always_inline]] static bool NextElement(TFrame& frame, TWalkChild& child) noexcept {
    const std::int32_t index = frame.NextIndex;
    const std::int32_t left = frame.EndIndex - index;
    if (left <= 0) return false;
    frame.NextIndex = index + 1;
    // The slots up to the count the array had when it was entered: its storage never
    // shrinks, and slots past its count now are absent, as ElementAt would answer.
    IJsonValue* const* const slots = frame.Elements->SlotData();
    if (left > ElementsAhead) __builtin_prefetch(slots[index + ElementsAhead]);
    if (left > NestedAhead) FetchFirstElements(slots[index + NestedAhead]);
    child = {slots[index], nullptr, index};
    return true;
  }

  // The entries above the current one wait on the member path. When the walk first
  // passes an entry it fetches the entry's value and greater child; when it reaches
  // one, the value of that child.
  [[gnu::always_inline]] bool NextInOrder(TFrame& frame, TWalkChild& child) {
    if (TJsonAvlEntry* entry = frame.Pending) {
      TJsonAvlEntry** const path = MemberPath.data();
      std::size_t height = MemberPathHeight;
      for (; entry; entry = entry->LessChild) {
        __builtin_prefetch(entry->MemberValue);
        __builtin_prefetch(entry->GreaterChild);
        path[height++] = entry;
      }
      MemberPathHeight = height;
    }
    if (MemberPathHeight == frame.PathBase) return false;
    TJsonAvlEntry* const entry = MemberPath[--MemberPathHeight];
    TJsonAvlEntry* const greater = entry->GreaterChild;
    if (greater) __builtin_prefetch(greater->MemberValue);
    frame.Pending = greater;
    child = {entry->MemberValue, entry, 0};
    return true;
  }

  [[gnu::noinline]] void GrowMemberPath() {
    MemberPath.resize(std::max(2 * MemberPath.size(), MemberPathHeight + MaxTableHeight));
  }

  static bool MayBeMetAgain(const TJsonValue& container) noexcept {
    if constexpr (ContainerKeyed) {
      return container.RefCount() > 1;
    } else {
      return true;
    }
  }

  bool PathHolds(const Key& key) const noexcept {
    const std::size_t scanned = Count < ScanLimit ? Count : ScanLimit;
    for (std::size_t at = 0; at < scanned; ++at) {
      if (KeyOf(Frames[at]) == key) return true;
    }
    return Count > ScanLimit && Deep.Contains(key);
  }

  static bool NextByName(TFrame& frame, TWalkChild& child) {
    const TJsonTableString& table = *frame.Table;
    const TJsonAvlEntry* entry;
    if (frame.Last) {
      entry = table.FindEntry(frame.Last->Name(), fmFollowing);
    } else {
      entry = table.RootEntry();
      while (entry && entry->LessChild) entry = entry->LessChild;
    }
    if (!entry) return false;
    frame.Last = entry;
    child = {entry->MemberValue, entry, 0};
    return true;
  }

  static Key KeyOf(const TFrame& frame) noexcept {
    if constexpr (ContainerKeyed) {
      return frame.Container;
    } else {
      return frame.OwnKey;
    }
  }

  std::vector<TFrame> Frames;
  std::size_t Count = 0;           // the frames' number
  TFlatKeySet<Key, KeyHash> Deep;  // the keys of the frames from ScanLimit on that may be met again
  std::vector<TJsonAvlEntry*> MemberPath;
  std::size_t MemberPathHeight = 0;
};

}  // namespace trellis
