// The member table of an object value: an AVL tree of named members ordered by a
// 32-bit hash of the name (highest first), then by the name itself. That order is
// the member order everywhere in the engine (walks, written text, merge, validation).
//
// A table also remembers the order its members were added in (each entry's Place):
// putting a name that is there keeps its place, and deleting a member leaves the
// others' order as it was. Hash order stays the order of every walk of the engine;
// AppendInInputOrder and MembersInInputOrder (MemberIter.h) give the added order.
//
// Ownership: the table belongs to its object value. Each entry owns its copy of the
// name (inside the entry's own block) and holds one counted reference to its value
// (absent allowed), managed by hand as described at each operation. Every change to a
// table, or to an entry's value, tells the document arena the table lies in, if any
// (detail/Arena.h). Cursors do not keep the tree alive: the tree must
// stay alive and unchanged while a cursor walks it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/detail/Arena.h"
#include "trellis/model/detail/MemberIndex.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {

namespace detail {
struct access;  // the engine's door to the internals (detail/Access.h)
}

// UTF-16 helpers. Texts are compared up to their first zero unit; the result is the
// difference of the first differing units taken as unsigned 16-bit numbers.
int CompareWide(const char16_t* a, const char16_t* b) noexcept;
int CompareWideN(const char16_t* a, const char16_t* b, std::uint32_t count) noexcept;
std::int32_t WideLength(const char16_t* text) noexcept;  // 0 for null

// Search modes of FindEntry (a set; fmPreceding governs when both neighbours are asked for).
enum TJsonFindMode : std::uint8_t { fmExact = 1, fmPreceding = 2, fmFollowing = 4 };

// A member: links, value, hash, name length and place in 36 bytes, with the name's
// units right after them in the same block (a node pool block while it fits,
// otherwise the heap), so that a member costs one block and no string object.
class TJsonAvlEntry {
 public:
  // The longest name an entry holds, in units (the length has 30 bits).
  static constexpr std::size_t MaxNameLength = (std::size_t{1} << 30) - 1;

  // Makes an entry with a copy of the name, whose NameHash the caller may have worked
  // out already, storing `value` without adding a count. A name longer than
  // MaxNameLength throws std::length_error, a failed allocation std::bad_alloc.
  static TJsonAvlEntry* Make(std::u16string_view name, std::uint32_t hash, IJsonValue* value) {
    return Make(detail::TNodePool::Here(), name, hash, value);
  }
  static TJsonAvlEntry* Make(std::u16string_view name, IJsonValue* value) { return Make(name, NameHash(name), value); }
  // Frees the entry's block, a pooled one to the calling thread's lists, an arena's
  // nowhere (it stays in its arena); its value is left to the caller.
  static void Free(TJsonAvlEntry* entry) noexcept { Free(detail::TNodePool::Here(), entry); }

  // The hash of a name, from 0: hash = hash * 129 + unit + 0x9E370001 for each unit,
  // modulo 2^32. One unit's step, for a caller that hashes a name as it reads it.
  static constexpr std::uint32_t HashFactor = 129u;
  static constexpr std::uint32_t HashOffset = 0x9E370001u;
  static constexpr std::uint32_t HashStep(std::uint32_t hash, char16_t unit) noexcept {
    return hash * HashFactor + static_cast<std::uint16_t>(unit) + HashOffset;
  }
  // The whole name's. Inline: every lookup and every new entry hashes a name.
  static std::uint32_t NameHash(std::u16string_view name) noexcept {
    // Four units are folded in at a time with the powers of 129 worked out, which gives
    // the same value with one dependent multiplication per four units instead of four.
    constexpr std::uint32_t Factor = HashFactor;
    constexpr std::uint32_t Offset = HashOffset;
    constexpr std::uint32_t Factor2 = Factor * Factor;
    constexpr std::uint32_t Factor3 = Factor2 * Factor;
    constexpr std::uint32_t Factor4 = Factor3 * Factor;
    constexpr std::uint32_t FourOffsets = Offset * (Factor3 + Factor2 + Factor + 1u);
    const auto unit = [&name](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<std::uint16_t>(name[at]));
    };
    std::uint32_t hash = 0;
    std::size_t at = 0;
    for (; name.size() - at >= 4; at += 4)
      hash = hash * Factor4 + unit(at) * Factor3 + unit(at + 1) * Factor2 + unit(at + 2) * Factor + unit(at + 3) +
             FourOffsets;
    for (; at < name.size(); ++at) hash = HashStep(hash, name[at]);
    return hash;
  }

  TJsonAvlEntry(const TJsonAvlEntry&) = delete;
  TJsonAvlEntry& operator=(const TJsonAvlEntry&) = delete;

  std::u16string_view Name() const noexcept {
    return {reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(this) + NameOffset), NameLength};
  }
  TJsonRef GetEntryValue() const { return TJsonRef(MemberValue); }  // a new counted reference
  void SetEntryValue(const TJsonRef& value);  // counted replacement; absent releases the old value

  TJsonAvlEntry* GreaterChild = nullptr;
  TJsonAvlEntry* LessChild = nullptr;
  IJsonValue* MemberValue;  // counted by hand, see the table's operations
  std::uint32_t HashCode;
  std::int32_t BalanceFactor : 2 = 0;  // height(greater) - height(less)
  std::uint32_t NameLength : 30;
  // Where the member stands in the order its table's members were added: a member
  // added later has a greater place. Set by the table that takes the entry.
  std::uint32_t Place = 0;

 private:
  friend class TJsonAvlTree;
  friend class TJsonTableString;
  friend struct detail::access;
  // Make with the block taken from `source` (pooled lists, or a read's arena).
  static TJsonAvlEntry* Make(detail::TBlockSource source, std::u16string_view name, std::uint32_t hash,
                             IJsonValue* value);
  // Free with the pooled block going to `lists`, which the caller fetched.
  static void Free(detail::TNodePool::TThreadLists& lists, TJsonAvlEntry* entry) noexcept {
    const std::size_t bytes = BlockBytes(entry->NameLength);
    entry->~TJsonAvlEntry();
    if (bytes <= detail::TNodePool::LargestBlock) {
      detail::TNodePool::Release(lists, entry, bytes);
    } else if (!detail::TArenaMap::Holds(entry)) {
      ::operator delete(entry);
    }
  }
  // Make has checked the length; the mask only tells the compiler it fits 30 bits.
  TJsonAvlEntry(std::uint32_t hash, std::uint32_t length, IJsonValue* value) noexcept
      : MemberValue(value), HashCode(hash), NameLength(length & static_cast<std::uint32_t>(MaxNameLength)) {}
  // The name's units start right after Place, inside the padding the pointers give
  // the struct, so that the place costs no more than its own four bytes.
  static constexpr std::size_t NameOffset = 3 * sizeof(void*) + 3 * sizeof(std::uint32_t);
  // The bytes of the block of an entry whose name has `length` units.
  static std::size_t BlockBytes(std::size_t length) noexcept {
    return std::max(sizeof(TJsonAvlEntry), NameOffset + length * sizeof(char16_t));
  }
};

class TJsonAvlIterator;

// The most levels a descent records: an AVL tree of 2^31 entries is at most 45 tall.
inline constexpr int MemberTreeLevels = 64;

// The tree itself, 16 bytes with no table of virtual functions: it sits in every
// object value. A table of TJsonMemberIndex::IndexedMembers members or more also
// keeps a hash index of its entries, which exact finds use instead of the descent;
// the index then holds the root link, so that small tables pay nothing for it.
class TJsonAvlTree {
 public:
  // The most entries a table holds.
  static constexpr std::int32_t MostEntries = std::numeric_limits<std::int32_t>::max();

  TJsonAvlTree() = default;
  TJsonAvlTree(const TJsonAvlTree&) = delete;
  TJsonAvlTree& operator=(const TJsonAvlTree&) = delete;
  // An object value's table was dismantled by the teardown of its value; only a
  // table with entries, or with the index it kept when they went, has work here.
  ~TJsonAvlTree() {
    if (Count != 0 || Indexed) RemoveAllEntries(false);
  }

  // Disposes of an entry and releases its value, first clearing the value's content
  // when asked to.
  static void ReleaseEntry(TJsonAvlEntry* entry, bool clearContent);
  // Names compare whole, zero units included: negative when the first orders before
  // the second among members of one hash (the shorter of two names that agree up to
  // its end comes first), zero when they are the same name.
  static int CompareEntries(const TJsonAvlEntry& a, const TJsonAvlEntry& b);
  static int CompareNameWithEntry(std::u16string_view name, const TJsonAvlEntry& entry);
  // Inserts `entry` (taking ownership), or exchanges its value into the entry of equal
  // name and disposes of it. Returns the entry that holds the name afterwards. A table
  // that already holds 2^31 - 1 entries throws std::length_error without taking `entry`.
  // A table reaching TJsonMemberIndex::IndexedMembers builds its index here, and a
  // full index grows; without memory for that, the table goes on without an index.
  TJsonAvlEntry* AddEntry(TJsonAvlEntry* entry);
  // Adds `count` entries of a list (taking ownership) in which `latest` is the one put
  // last and each is linked through GreaterChild to the one put before it, with the
  // outcome of AddEntry on each in the order they were put: of entries of equal name
  // the first stays in the table with the value of the last, and the others go with
  // the values they held. Returns what follows them in the list. An empty table sorts
  // them and links a balanced tree at once; one that is not empty takes them one at a
  // time. The caller keeps EntryCount() + count within MostEntries, so that AddEntry
  // would refuse none of them.
  TJsonAvlEntry* AddEntries(TJsonAvlEntry* latest, std::int32_t count) noexcept;
  TJsonAvlEntry* FindEntry(std::u16string_view name, TJsonFindMode mode) const;
  // FindEntry with fmExact, for a name whose NameHash is `hash`.
  TJsonAvlEntry* FindExact(std::u16string_view name, std::uint32_t hash) const noexcept;
  // Empties the tree in member order without recursion or extra memory.
  void RemoveAllEntries(bool clearContent);

  // Removes the member of that name and hands its value (possibly absent) to `out`;
  // a missing name leaves the tree and `out` untouched.
  void DeleteMember(std::u16string_view name, TJsonRef& out);
  TJsonAvlIterator NewCursor() const;  // not yet positioned

  std::int32_t EntryCount() const noexcept { return Count; }
  // Appends the table's entries to `out` in the order they were added. Throws
  // std::bad_alloc when `out` cannot grow.
  void AppendInInputOrder(std::vector<const TJsonAvlEntry*>& out) const;
  TJsonAvlEntry* RootEntry() const noexcept { return Indexed ? Top.Index->Root : Top.Root; }

 protected:
  static TJsonAvlEntry* RotateAt(TJsonAvlEntry* pivot) noexcept;
  // The steps of AddEntries: one entry at a time, two into an empty table, and the
  // merging of repeated names in a sorted run of keys (see MemberTable.cpp).
  TJsonAvlEntry* AddEachEntry(TJsonAvlEntry* latest, std::int32_t count) noexcept;
  void AddTwoEntries(TJsonAvlEntry* first, TJsonAvlEntry* second) noexcept;
  static std::int32_t MergeRepeatedNames(std::uint64_t* keys, TJsonAvlEntry* const* entries, std::int32_t count,
                                         bool& lastWasRepeat) noexcept;
  // Forgets the index; with `refuse`, for good (an entry's address did not fit in it).
  void DropIndex(bool refuse) noexcept;
  // Builds or grows the index of a table that reaches `members`, unless it has room;
  // gives up on an index for good when there is no memory for it.
  void BuildIndexFor(std::int32_t members) noexcept;
  // A member of that hash, or null: the first the descent meets.
  TJsonAvlEntry* AnyOfHash(std::uint32_t hash) const noexcept;
  // Adds an entry just linked into the tree to the index, or drops an index that cannot take it.
  void IndexNewEntry(TJsonAvlEntry* entry) noexcept;

  TJsonAvlEntry*& RootLink() noexcept { return Indexed ? Top.Index->Root : Top.Root; }
  // Hands every entry to `visit`, in member order, with the path on a stack of its own
  // (no cursor to set up): the step of the walks that only gather the entries.
  template <class TVisit>
  void VisitEntries(TVisit&& visit) const {
    const TJsonAvlEntry* path[MemberTreeLevels];
    int depth = 0;
    const TJsonAvlEntry* entry = RootEntry();
    while (entry || depth > 0) {
      for (; entry; entry = entry->LessChild) path[depth++] = entry;
      entry = path[--depth];
      visit(entry);
      entry = entry->GreaterChild;
    }
  }
  // Gives a new entry the next place; when the places run out, numbers the members
  // again from 0 in their order first.
  void PlaceNewEntry(TJsonAvlEntry* entry) noexcept;
  void RenumberPlaces(const TJsonAvlEntry* added) noexcept;

  // Detaches every entry, so that anything `dispose` runs sees an empty table, and
  // hands them to it in member order: each less child is rotated up until the current
  // entry has none, so it needs no recursion and no memory.
  template <class TDispose>
  void DrainEntries(TDispose&& dispose) {
    TJsonAvlEntry*& root = RootLink();
    TJsonAvlEntry* current = root;
    root = nullptr;
    Count = 0;
    NextPlace = 0;
    DropIndex(false);
    while (current) {
      if (TJsonAvlEntry* less = current->LessChild) {
        current->LessChild = less->GreaterChild;
        less->GreaterChild = current;
        current = less;
      } else {
        TJsonAvlEntry* next = current->GreaterChild;
        dispose(current);
        current = next;
      }
    }
  }

  // The root entry, or for an indexed table the index, which holds the root.
  union {
    TJsonAvlEntry* Root;
    detail::TJsonMemberIndex* Index;
  } Top{nullptr};
  // The count, the place the next new member takes, and the index's state, in eight
  // bytes: a table stays 16 bytes.
  std::uint32_t Count : 31 = 0;
  std::uint32_t Indexed : 1 = 0;
  std::uint32_t NextPlace : 31 = 0;
  std::uint32_t IndexRefused : 1 = 0;
  static constexpr std::uint32_t LastPlace = (std::uint32_t{1} << 31) - 1;

 private:
  friend struct detail::access;
  // Empties the tree for good, as the teardown of its value does: hands each member's
  // value (absent ones skipped) to `drop`, in member order, and frees the entries,
  // pooled blocks to `lists`.
  template <class TDrop>
  void Dismantle(detail::TNodePool::TThreadLists& lists, TDrop&& drop) noexcept {
    DrainEntries([&lists, &drop](TJsonAvlEntry* entry) noexcept {
      if (IJsonValue* const value = entry->MemberValue) drop(value);
      TJsonAvlEntry::Free(lists, entry);
    });
  }
};

class TJsonTableString final : public TJsonAvlTree {
 public:
  TJsonRef GetMember(std::u16string_view name) const;  // absent for a missing member or an absent value
  // The same value borrowed, without taking a count: valid while the member is unchanged.
  IJsonValue* MemberValueAt(std::u16string_view name) const noexcept;
  IJsonValue* MemberValueAt(std::u16string_view name, std::uint32_t hash) const noexcept;  // `hash` its NameHash
  // Adds the member, or replaces the value of the member of that name (the old value
  // loses the table's reference; its content is left intact). Fails with
  // std::length_error or std::bad_alloc before the table changes.
  void PutMember(std::u16string name, TJsonRef value);
  // The same for a name given as a view with its NameHash (the reader hashes names
  // it has just read): the name is copied once, straight into the entry.
  void PutMember(std::u16string_view name, std::uint32_t hash, TJsonRef value) {
    PutMember(detail::TNodePool::Here(), name, hash, std::move(value));
  }
  // The same for a table being filled with copies of another table's members, in any
  // order: the member takes `place`, the original's Place, so that the copy keeps the
  // original's input order.
  void PutCopiedMember(std::u16string_view name, std::uint32_t hash, TJsonRef value, std::uint32_t place);
  // Removes every member whose value is absent; with `deep`, compacts every remaining value.
  void CompactMembers(bool deep);

 private:
  friend struct detail::access;
  // PutMember with the entry's block taken from `source` (a run that adds many members).
  void PutMember(detail::TBlockSource source, std::u16string_view name, std::uint32_t hash, TJsonRef value);
};

// An in-order cursor over a tree. It records the path from the root, so it needs no
// parent links and no heap; it has room for any height an AVL tree of 2^31 entries reaches.
class TJsonAvlIterator {
 public:
  explicit TJsonAvlIterator(const TJsonAvlTree& tree) noexcept : OwnerTree(&tree) {}
  void Rewind() noexcept;   // to the first member, or no current entry when empty
  void Advance() noexcept;  // to the next member; past the last there is no current entry
  TJsonAvlEntry* CurrentEntry() const noexcept;

  static constexpr int MaxDepth = MemberTreeLevels;

 private:
  const TJsonAvlTree* OwnerTree;
  std::uint64_t PathBits = 0;    // bit d: the step from depth d went to the greater child
  std::int32_t PathDepth = -1;   // depth of the current entry; -1 means none
  TJsonAvlEntry* PathEntries[MaxDepth - 1] = {};  // entry at depth d held at d - 1
};

}  // namespace trellis
