// Member searches, the enumerator and the range-for helpers, all built on the
// member table's cursor.
//
// Ownership: a search owns the cursor FindFirstMember made until EndMemberSearch;
// an enumerator owns its cursor and a reference to its subject; a range holds a
// reference to its subject and its cursor inline.
#include "trellis/model/MemberIter.h"

#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValue.h"

namespace trellis {

namespace {

// The one place where search and enumerator cursors are made and freed.
TJsonAvlIterator* NewMemberCursor(const TJsonTableString& table) { return new TJsonAvlIterator(table); }
void FreeMemberCursor(TJsonAvlIterator* cursor) noexcept { delete cursor; }

// Stands in for the table of a value that has none, so a range over it is empty.
const TJsonAvlTree& NoMembers() {
  static const TJsonAvlTree empty;
  return empty;
}

bool LoadCurrent(TJsonMemberIter& iter) {
  const TJsonAvlEntry* entry = iter.Cursor->CurrentEntry();
  if (!entry) return false;
  iter.Name = entry->Name();
  iter.Value = entry->GetEntryValue();
  return true;
}

}  // namespace

TJsonMemberIter::TJsonMemberIter(TJsonMemberIter&& other) noexcept
    : Name(std::move(other.Name)),
      Value(std::move(other.Value)),
      Cursor(std::exchange(other.Cursor, nullptr)),
      Subject(std::move(other.Subject)) {}

TJsonMemberIter& TJsonMemberIter::operator=(TJsonMemberIter&& other) noexcept {
  if (this != &other) {
    FreeMemberCursor(Cursor);
    Name = std::move(other.Name);
    Value = std::move(other.Value);
    Cursor = std::exchange(other.Cursor, nullptr);
    Subject = std::move(other.Subject);
  }
  return *this;
}

TJsonMemberIter::~TJsonMemberIter() { FreeMemberCursor(Cursor); }

// A record that still holds a cursor has its old cursor freed rather than leaked.
bool FindFirstMember(const TJsonRef& value, TJsonMemberIter& iter) {
  if (!ValueIsKind(value, skObject)) return false;
  TJsonAvlIterator* cursor = NewMemberCursor(*value->ToTable());
  FreeMemberCursor(iter.Cursor);
  iter.Cursor = cursor;
  iter.Subject = value;
  iter.Cursor->Rewind();
  return LoadCurrent(iter);
}

bool FindNextMember(TJsonMemberIter& iter) {
  if (!iter.Cursor) return false;
  iter.Cursor->Advance();
  return LoadCurrent(iter);
}

void EndMemberSearch(TJsonMemberIter& iter) {
  FreeMemberCursor(iter.Cursor);
  iter.Cursor = nullptr;
  iter.Value = nullptr;
  iter.Subject = nullptr;
}

// ---- enumerator ----

TJsonEnumerator::TJsonEnumerator(const TJsonRef& subject) : Subject(subject) {
  if (ValueIsKind(Subject, skObject)) MemberCursor = NewMemberCursor(*Subject->ToTable());
}

TJsonEnumerator::~TJsonEnumerator() { FreeMemberCursor(MemberCursor); }

bool TJsonEnumerator::MoveNext() {
  if (Finished) return false;
  bool found = false;
  if (MemberCursor) {
    if (Position < 0) {
      MemberCursor->Rewind();
    } else {
      MemberCursor->Advance();
    }
    found = MemberCursor->CurrentEntry() != nullptr;
  } else if (const TJsonArray* elements = Subject ? Subject->ToArray() : nullptr) {
    found = Position + 1 < elements->ElementCount();
  }
  ++Position;
  Finished = !found;
  return found;
}

std::u16string_view TJsonEnumerator::CurrentName() const noexcept {
  const TJsonAvlEntry* entry = MemberCursor ? MemberCursor->CurrentEntry() : nullptr;
  return entry ? std::u16string_view(entry->Name()) : std::u16string_view();
}

TJsonRef TJsonEnumerator::CurrentValue() const {
  if (MemberCursor) {
    const TJsonAvlEntry* entry = MemberCursor->CurrentEntry();
    return entry ? entry->GetEntryValue() : TJsonRef();
  }
  const TJsonArray* elements = Subject && !Finished ? Subject->ToArray() : nullptr;
  return elements ? elements->GetElement(Position) : TJsonRef();
}

// ---- ranges ----

TJsonMemberRange::TJsonMemberRange(const TJsonRef& subject)
    : Subject(subject),
      Cursor(ValueIsKind(subject, skObject) ? static_cast<const TJsonAvlTree&>(*subject->ToTable()) : NoMembers()) {}

void TJsonMemberRange::TIterator::Load() noexcept {
  const TJsonAvlEntry* entry = Cursor->CurrentEntry();
  Current = entry ? TJsonMember{entry->Name(), entry->MemberValue} : TJsonMember{};
}

TJsonInputOrderRange::TJsonInputOrderRange(const TJsonRef& subject) : Subject(subject) {
  if (ValueIsKind(subject, skObject)) subject->ToTable()->AppendInInputOrder(Entries);
}

TJsonElementRange::TJsonElementRange(const TJsonRef& subject)
    : Subject(subject), Elements(subject ? subject->ToArray() : nullptr) {}

void TJsonElementRange::TIterator::Load() noexcept {
  Current.Value = Elements ? Elements->ElementAt(Current.Index) : nullptr;
}

bool operator==(const TJsonElementRange::TIterator& it, TJsonElementRange::TEnd) noexcept {
  return !it.Elements || it.Current.Index >= it.Elements->ElementCount();
}

}  // namespace trellis
