// Walking an object's members in member order: the find-first/find-next record used
// throughout the engine, the enumerator handed out by NewEnumerator, and range-based
// `for` over members and elements. All of them walk with the member table's cursor,
// but MembersInInputOrder, which walks the members in the order they were added.
//
// Ownership: a TJsonMemberIter belongs to its caller; its Cursor and its reference to
// the object searched are released by EndMemberSearch, or with the record when the
// caller never ends the search. The record can be moved, which hands the search on,
// but not copied: two records must never share one cursor. While a search or
// enumerator walks an object, the object must not gain, lose or replace members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/MemberTable.h"

namespace trellis {

struct TJsonMemberIter {
  TJsonMemberIter() = default;
  TJsonMemberIter(const TJsonMemberIter&) = delete;
  TJsonMemberIter& operator=(const TJsonMemberIter&) = delete;
  TJsonMemberIter(TJsonMemberIter&& other) noexcept;
  TJsonMemberIter& operator=(TJsonMemberIter&& other) noexcept;
  ~TJsonMemberIter();

  std::u16string Name;
  TJsonRef Value;
  TJsonAvlIterator* Cursor = nullptr;
  // The object searched, held from FindFirstMember to EndMemberSearch so that the
  // cursor's entries outlive a caller's temporary reference.
  TJsonRef Subject;
};

bool FindFirstMember(const TJsonRef& value, TJsonMemberIter& iter);
bool FindNextMember(TJsonMemberIter& iter);
void EndMemberSearch(TJsonMemberIter& iter);

// An enumerator over any value, handed out by NewEnumerator and owned by its receiver.
// It steps through an object's members in member order or an array's elements by
// index; any other value has nothing to step through. Before the first MoveNext and
// after the last there is no current item.
class TJsonEnumerator {
 public:
  explicit TJsonEnumerator(const TJsonRef& subject);
  ~TJsonEnumerator();
  TJsonEnumerator(const TJsonEnumerator&) = delete;
  TJsonEnumerator& operator=(const TJsonEnumerator&) = delete;

  // Steps to the next member or element; false once there is none (and ever after).
  bool MoveNext();
  // The index of the current item: -1 before the first, the number of items after the last.
  std::int32_t CurrentIndex() const noexcept { return Position; }
  // The current member's name; empty for an array element or when there is no current item.
  std::u16string_view CurrentName() const noexcept;
  // A counted reference to the current member's value or element; absent when there is none.
  TJsonRef CurrentValue() const;

 private:
  TJsonRef Subject;
  TJsonAvlIterator* MemberCursor = nullptr;
  std::int32_t Position = -1;
  bool Finished = false;  // stepped past the last item
};

// Range-based `for` over an object's members, in member order:
//   for (const TJsonMember& member : Members(object)) use(member.Name, member.Value);
// Name and Value are borrowed from the table; the range holds a reference to the
// object, which must not gain, lose or replace members during the loop. A value that
// is absent or not an object has no members.
struct TJsonMember {
  std::u16string_view Name;
  IJsonValue* Value = nullptr;  // borrowed; null for a member whose value is absent
};

class TJsonMemberRange {
 public:
  struct TEnd {};
  class TIterator {
   public:
    explicit TIterator(TJsonAvlIterator& cursor) noexcept : Cursor(&cursor) { Load(); }
    const TJsonMember& operator*() const noexcept { return Current; }
    const TJsonMember* operator->() const noexcept { return &Current; }
    TIterator& operator++() noexcept {
      Cursor->Advance();
      Load();
      return *this;
    }
    friend bool operator==(const TIterator& it, TEnd) noexcept { return it.Cursor->CurrentEntry() == nullptr; }

   private:
    void Load() noexcept;
    TJsonAvlIterator* Cursor;
    TJsonMember Current;
  };

  explicit TJsonMemberRange(const TJsonRef& subject);
  TJsonMemberRange(const TJsonMemberRange&) = delete;
  TJsonMemberRange& operator=(const TJsonMemberRange&) = delete;
  TIterator begin() noexcept {
    Cursor.Rewind();
    return TIterator(Cursor);
  }
  TEnd end() const noexcept { return {}; }

 private:
  TJsonRef Subject;
  TJsonAvlIterator Cursor;
};

// Range-based `for` over an object's members in the order they were added, a
// document's as it was read:
//   for (const TJsonMember& member : MembersInInputOrder(object)) use(member.Name, member.Value);
// Putting a name the object has keeps its place; a new name comes last; deleting a
// member leaves the others' order as it was; DeepCopy keeps the order. The range holds
// a reference to the object and its entries in that order (made in O(n log n), one
// heap block), so the object must not gain, lose or replace members while the range
// lives. A value that is absent or not an object has no members. The range can be
// moved, not copied; making it throws std::bad_alloc when memory runs out.
class TJsonInputOrderRange {
 public:
  class TIterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = TJsonMember;
    TIterator() = default;
    explicit TIterator(const TJsonAvlEntry* const* at) noexcept : At(at) {}
    TJsonMember operator*() const noexcept { return {(*At)->Name(), (*At)->MemberValue}; }
    TIterator& operator++() noexcept {
      ++At;
      return *this;
    }
    TIterator operator++(int) noexcept {
      TIterator before = *this;
      ++At;
      return before;
    }
    friend bool operator==(const TIterator& a, const TIterator& b) noexcept = default;

   private:
    const TJsonAvlEntry* const* At = nullptr;
  };

  explicit TJsonInputOrderRange(const TJsonRef& subject);
  TIterator begin() const noexcept { return TIterator(Entries.data()); }
  TIterator end() const noexcept { return TIterator(Entries.data() + Entries.size()); }
  std::size_t size() const noexcept { return Entries.size(); }

 private:
  TJsonRef Subject;
  std::vector<const TJsonAvlEntry*> Entries;
};

// Range-based `for` over an array's elements by index:
//   for (const TJsonElement& element : Elements(array)) use(element.Index, element.Value);
// The range holds a reference to the array and reads the element count at every
// step. A value that is absent or not an array has no elements.
struct TJsonElement {
  std::int32_t Index = 0;
  IJsonValue* Value = nullptr;  // borrowed; null for an absent element
};

class TJsonElementRange {
 public:
  struct TEnd {};
  class TIterator {
   public:
    explicit TIterator(const TJsonArray* elements) noexcept : Elements(elements) { Load(); }
    const TJsonElement& operator*() const noexcept { return Current; }
    const TJsonElement* operator->() const noexcept { return &Current; }
    TIterator& operator++() noexcept {
      ++Current.Index;
      Load();
      return *this;
    }
    friend bool operator==(const TIterator& it, TEnd) noexcept;

   private:
    void Load() noexcept;
    const TJsonArray* Elements;
    TJsonElement Current;
  };

  explicit TJsonElementRange(const TJsonRef& subject);
  TJsonElementRange(const TJsonElementRange&) = delete;
  TJsonElementRange& operator=(const TJsonElementRange&) = delete;
  TIterator begin() const noexcept { return TIterator(Elements); }
  TEnd end() const noexcept { return {}; }

 private:
  TJsonRef Subject;
  const TJsonArray* Elements = nullptr;
};

inline TJsonMemberRange Members(const TJsonRef& value) { return TJsonMemberRange(value); }
inline TJsonInputOrderRange MembersInInputOrder(const TJsonRef& value) { return TJsonInputOrderRange(value); }
inline TJsonElementRange Elements(const TJsonRef& value) { return TJsonElementRange(value); }

}  // namespace trellis
