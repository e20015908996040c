// Walking an object's members in member order: the find-first/find-next record used
// throughout the engine, the enumerator handed out by NewEnumerator, and range-based
// `for` over members and elements.
//
// Ownership: a TJsonMemberIter belongs to its caller; its Name and Value are released
// with it, its Cursor only by EndMemberSearch, which is due whenever FindFirstMember
// made one (whenever the value was an object). While a search or enumerator walks an
// object, the object must not gain, lose or replace members.
#pragma once

#include <cstdint>
#include <string>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/MemberTable.h"

namespace trellis {

struct TJsonMemberIter {
  std::u16string Name;
  TJsonRef Value;
  TJsonAvlIterator* Cursor = nullptr;
};

bool FindFirstMember(const TJsonRef& value, TJsonMemberIter& iter);
bool FindNextMember(TJsonMemberIter& iter);
void EndMemberSearch(TJsonMemberIter& iter);

// An enumerator over any value, handed out by NewEnumerator and owned by its receiver.
class TJsonEnumerator {
 public:
  explicit TJsonEnumerator(const TJsonRef& subject);
  ~TJsonEnumerator();
  TJsonEnumerator(const TJsonEnumerator&) = delete;
  TJsonEnumerator& operator=(const TJsonEnumerator&) = delete;

 private:
  TJsonRef Subject;
  TJsonAvlIterator* MemberCursor = nullptr;
  std::int32_t Position = -1;
};

}  // namespace trellis
