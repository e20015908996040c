// TJsonValue's own life cycle: the seven makers, counting, interface query,
// destruction and the enumerator factory. The other operations of the class are
// defined in the folders of the subsystems that own them.
//
// Ownership: an object value owns its TJsonTableString, an array value its TJsonArray
// and a string value its text from construction to destruction; all three are built
// in place inside the value (a TContentValue), and the value's memory is a TNodePool
// block of the size its kind needs. User data is kept in a table beside the values
// that have some. Destruction never recurses and takes no memory: the teardown walk
// keeps the containers it has still to empty on a list linked through their payload
// (which only points at their own content), and frees every block into the lists of
// the calling thread, fetched once per walk. A value made in a document arena leaves
// its block there: the arena goes back whole, at once when its root goes and nothing
// else holds a value of it, or else when its last value goes (detail/Arena.h).
#include "trellis/model/JsonValue.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/Access.h"
#include "trellis/model/detail/NodePool.h"
#include "trellis/model/detail/TreeWalk.h"

namespace trellis {

using detail::TBlockSource;
using detail::TNodePool;

namespace {

// Where a maker takes its block: the calling thread's lists looked up for each block,
// or lists the caller fetched once for many.
struct TLookedUpLists {};
void* TakeBlock(TLookedUpLists, std::size_t bytes) { return TNodePool::Allocate(bytes); }
void* TakeBlock(TBlockSource& source, std::size_t bytes) { return source.TakePooled(bytes); }
void GiveBackBlock(TLookedUpLists, void* block, std::size_t bytes) noexcept { TNodePool::Release(block, bytes); }
void GiveBackBlock(TBlockSource& source, void* block, std::size_t bytes) noexcept {
  source.GiveBackPooled(block, bytes);
}

}  // namespace

// A value of a kind with content: the scalar fields, then the table, list or text,
// in a block of the size that kind needs. The kind never changes, so it tells which
// of the three a value is.
template <class TContent>
class TJsonValue::TContentValue final : public TJsonValue {
 public:
  // Copying a text may throw std::bad_alloc; the caller then frees the block.
  template <class... TArguments>
  TContentValue(TJsonValueKind kind, TArguments&&... arguments)
      : TJsonValue(kind, {}), Content(std::forward<TArguments>(arguments)...) {
    Payload.NextDying = nullptr;
    SetPayload(Content);
  }
  TContentValue(const TContentValue&) = delete;
  TContentValue& operator=(const TContentValue&) = delete;

  // Makes the value in a pool block of its own size.
  template <class TSource, class... TArguments>
  static TJsonValue* Make(TSource& source, TJsonValueKind kind, TArguments&&... arguments) {
    void* const block = TakeBlock(source, sizeof(TContentValue));
    try {
      return new (block) TContentValue(kind, std::forward<TArguments>(arguments)...);
    } catch (...) {
      GiveBackBlock(source, block, sizeof(TContentValue));
      throw;
    }
  }
  static void Free(TNodePool::TThreadLists& lists, TJsonValue* value) noexcept {
    auto* full = static_cast<TContentValue*>(value);
    full->~TContentValue();
    TNodePool::Release(lists, full, sizeof(TContentValue));
  }
  // The table or list of an object or array value, which its payload may no longer point at.
  static TContent& ContentOf(TJsonValue* value) noexcept { return static_cast<TContentValue*>(value)->Content; }

 private:
  void SetPayload(TJsonTableString& table) noexcept { Payload.Table = &table; }
  void SetPayload(TJsonArray& elements) noexcept { Payload.Elements = &elements; }
  void SetPayload(TJsonText& text) noexcept { Payload.Text = &text; }

  TContent Content;
};

namespace {

// The user data of the values that have some, by value. Few values carry user data,
// so a table beside them costs less than a field in every value. Made on first use
// and never destroyed, as values may be released during static destruction.
struct TUserDataTable {
  std::mutex Lock;
  std::unordered_map<const TJsonValue*, void*> Data;
};

TUserDataTable& UserDataTable() {
  static TUserDataTable* const table = new TUserDataTable;
  return *table;
}

}  // namespace

template <class TSource>
TJsonValue* TJsonValue::MakeScalar(TSource& source, TJsonValueKind kind, TPayload payload) {
  return new (TakeBlock(source, sizeof(TJsonValue))) TJsonValue(kind, payload);
}

// An unknown kind number makes a null value, so that every later switch on the kind
// sees one of the nine kinds; the scalar kinds start at zero.
template <class TSource>
TJsonValue* TJsonValue::MakeOfKind(TSource& source, TJsonValueKind kind) {
  switch (kind) {
    case skObject: return TContentValue<TJsonTableString>::Make(source, kind);
    case skArray: return TContentValue<TJsonArray>::Make(source, kind);
    case skString: return TContentValue<TJsonText>::Make(source, kind);
    case skBoolean: return MakeScalar(source, kind, {.BooleanValue = false});
    case skDouble: return MakeScalar(source, kind, {.DoubleValue = 0.0});
    case skCurrency: return MakeScalar(source, kind, {.CurrencyValue = 0});
    case skInteger: return MakeScalar(source, kind, {.IntegerValue = 0});
    case skMethod: return MakeScalar(source, kind, {.Method = nullptr});
    case skNull: break;
  }
  return MakeScalar(source, skNull, {.IntegerValue = 0});
}

namespace {
TLookedUpLists LookedUp;
}  // namespace

TJsonValue* TJsonValue::Make(TJsonValueKind kind) { return MakeOfKind(LookedUp, kind); }
TJsonValue* TJsonValue::Make(bool value) { return MakeScalar(LookedUp, skBoolean, {.BooleanValue = value}); }
TJsonValue* TJsonValue::Make(std::int64_t value) { return MakeScalar(LookedUp, skInteger, {.IntegerValue = value}); }
TJsonValue* TJsonValue::Make(double value) { return MakeScalar(LookedUp, skDouble, {.DoubleValue = value}); }
TJsonValue* TJsonValue::Make(TJsonCurrency value) {
  return MakeScalar(LookedUp, skCurrency, {.CurrencyValue = value.Count});
}
TJsonValue* TJsonValue::Make(TJsonMethodProc method) { return MakeScalar(LookedUp, skMethod, {.Method = method}); }
TJsonValue* TJsonValue::Make(std::u16string_view text) {
  return TContentValue<TJsonText>::Make(LookedUp, skString, text);
}
inline TJsonValue* TJsonValue::Placed(TBlockSource source, TJsonValue* value) noexcept {
  if (source.Arena) {
    value->InArena = true;
    source.Arena->NoteMade();
  }
  return value;
}
TJsonValue* TJsonValue::Make(TBlockSource source, TJsonValueKind kind) {
  return Placed(source, MakeOfKind(source, kind));
}
TJsonValue* TJsonValue::Make(TBlockSource source, bool value) {
  return Placed(source, MakeScalar(source, skBoolean, {.BooleanValue = value}));
}
TJsonValue* TJsonValue::Make(TBlockSource source, std::int64_t value) {
  return Placed(source, MakeScalar(source, skInteger, {.IntegerValue = value}));
}
TJsonValue* TJsonValue::Make(TBlockSource source, double value) {
  return Placed(source, MakeScalar(source, skDouble, {.DoubleValue = value}));
}
TJsonValue* TJsonValue::Make(TBlockSource source, TJsonCurrency value) {
  return Placed(source, MakeScalar(source, skCurrency, {.CurrencyValue = value.Count}));
}
TJsonValue* TJsonValue::Make(TBlockSource source, std::u16string_view text) {
  return Placed(source, TContentValue<TJsonText>::Make(source, skString, text));
}

[[gnu::always_inline]] inline void TJsonValue::Free(TNodePool::TThreadLists& lists, TJsonValue* value) noexcept {
  static_assert(sizeof(TJsonValue) <= 24);  // on 64-bit targets
  if (value->HasUserData) {
    TUserDataTable& table = UserDataTable();
    const std::lock_guard<std::mutex> hold(table.Lock);
    table.Data.erase(value);
  }
  switch (value->Kind) {
    case skObject: return TContentValue<TJsonTableString>::Free(lists, value);
    case skArray: return TContentValue<TJsonArray>::Free(lists, value);
    case skString: return TContentValue<TJsonText>::Free(lists, value);
    default:
      value->TJsonValue::~TJsonValue();  // a scalar: no content to destroy
      TNodePool::Release(lists, value, sizeof(TJsonValue));
  }
}

// The teardown walk. A member or element whose count is 1 is held by the dying
// container alone: nobody else can reach it (any other holder would count), so it dies
// with it, freed here by its kind, a container after its own content. One held
// elsewhere as well (shared with another tree, or referenced from outside) only loses
// the container's reference, and if another thread dropped its last one meanwhile, it
// dies here all the same. The walk calls no Release and runs no other code, so it
// never nests, and the containers waiting on it need no memory beyond their payloads.
// The values of arenas that it destroys are counted, per arena, and told to their
// arena when the walk moves on to another one or ends, the root's going once more.
struct TJsonValue::TTeardown {
  TNodePool::TThreadLists& Lists;
  TJsonValue* Waiting = nullptr;    // the containers still to empty, linked through their payloads
  detail::TArena* Arena = nullptr;  // the arena of the values counted in Gone
  std::int64_t Gone = 0;

  // Drops the dying container's reference to `child`.
  [[gnu::always_inline]] void operator()(IJsonValue* child) noexcept {
    TJsonValue* const held = Of(child);
    if (held->DropReference() == 0) Dying(held);
  }
  // A value whose count reached 0: the root of an arena that may go at once takes its
  // tree with it; a container waits to be emptied, anything else goes now. (No other
  // value of an unchanged arena dies before its root, so none of it is waiting or counted.)
  void Dying(TJsonValue* value) noexcept {
    if (GoneAtOnce(value)) return;
    if (IsContainerKind(value->Kind)) {
      value->Payload.NextDying = Waiting;
      Waiting = value;
    } else {
      Destroy(value);
    }
  }
  // Frees a value whose content is gone, counting an arena's.
  void Destroy(TJsonValue* value) noexcept {
    if (value->InArena) [[unlikely]] {
      detail::TArena* const arena = &detail::TArena::Of(value);
      if (arena != Arena) {
        Tell();
        Arena = arena;
      }
      Gone += arena->IsRoot(value) ? 2 : 1;
    }
    Free(Lists, value);
  }
  void Tell() noexcept {
    if (Arena) Arena->NoteGone(Gone);
    Arena = nullptr;
    Gone = 0;
  }
  void Run() noexcept {
    while (TJsonValue* const container = Waiting) {
      Waiting = container->Payload.NextDying;
      TNodePool::Prefetch(Waiting);  // reached once `container` is emptied
      if (container->Kind == skObject) {
        detail::access::Dismantle(TContentValue<TJsonTableString>::ContentOf(container), Lists, *this);
      } else {
        detail::access::Dismantle(TContentValue<TJsonArray>::ContentOf(container), Lists, *this);
      }
      Destroy(container);
    }
    Tell();
  }
};

inline bool TJsonValue::GoneAtOnce(TJsonValue* value) noexcept {
  if (!value->InArena) return false;
  detail::TArena& arena = detail::TArena::Of(value);
  if (!arena.IsRoot(value) || !arena.Unchanged()) return false;
  if (arena.MaybeShared() && !HeldByTreeAlone(value)) return false;
  arena.GiveBack();
  return true;
}

// The look for survivors: every member and element below `root`, at any depth, is held
// by its container alone (count 1). An unchanged tree holds each of its values once,
// and a value held from outside keeps its count above 1 for as long as it is held, so
// counts read at 1 (with acquire, after any other thread's last release) leave
// nobody who could still reach a value. Without memory for the look, it answers false.
bool TJsonValue::HeldByTreeAlone(TJsonValue* root) noexcept {
  if (!IsContainerKind(root->Kind)) return true;
  try {
    std::vector<TJsonValue*> containers{root};
    const auto alone = [&containers](IJsonValue* held) {
      TJsonValue* const value = Of(held);
      if (value->ReferenceCount.load(std::memory_order_acquire) != 1) return false;
      if (IsContainerKind(value->Kind)) containers.push_back(value);
      return true;
    };
    while (!containers.empty()) {
      TJsonValue* const container = containers.back();
      containers.pop_back();
      if (container->Kind == skObject) {
        TJsonAvlIterator cursor(*container->Payload.Table);
        for (cursor.Rewind(); const TJsonAvlEntry* entry = cursor.CurrentEntry(); cursor.Advance())
          if (entry->MemberValue && !alone(entry->MemberValue)) return false;
      } else {
        const TJsonArray& elements = *container->Payload.Elements;
        IJsonValue* const* const slots = elements.SlotData();
        for (std::int32_t index = 0; index < elements.ElementCount(); ++index)
          if (slots[index] && !alone(slots[index])) return false;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void TJsonValue::DestroyUnreferenced(TJsonValue* value) noexcept {
  if (GoneAtOnce(value)) return;
  TTeardown teardown{TNodePool::Here()};
  teardown.Dying(value);
  teardown.Run();
}

void* TJsonValue::StoredUserData() const noexcept {
  TUserDataTable& table = UserDataTable();
  const std::lock_guard<std::mutex> hold(table.Lock);
  const auto found = table.Data.find(this);
  return found == table.Data.end() ? nullptr : found->second;
}

// User data on an arena's value makes its tree go back by the walk, which erases it.
void TJsonValue::SetUserData(void* data) {
  if (!data && !HasUserData) return;
  NoteArenaChange();
  TUserDataTable& table = UserDataTable();
  const std::lock_guard<std::mutex> hold(table.Lock);
  if (data) {
    table.Data[this] = data;
  } else {
    table.Data.erase(this);
  }
  HasUserData = data != nullptr;
}

void TJsonValue::Destroy(TJsonValue* value) {
  if (!value) return;
  if (value->RefCount() != 0) throw TJsonInvalidPointer();
  DestroyUnreferenced(value);
}

// A null `out` gets nothing stored and no reference taken.
std::int32_t TJsonValue::QueryInterface(const TJsonGuid& iid, void** out) {
  if (!out) return E_JSON_NOINTERFACE;
  if (iid == IID_IJsonValue) {
    *out = static_cast<IJsonValue*>(this);
    AddRef();
    return S_JSON_OK;
  }
  *out = nullptr;
  return E_JSON_NOINTERFACE;
}

// A count rising from 1 to 2 marks an arena's values as maybe held beyond their tree (detail/Arena.h).
std::int32_t TJsonValue::AddRef() {
  const std::int32_t before = ReferenceCount.fetch_add(1, std::memory_order_relaxed);
  if (before == 1 && InArena) [[unlikely]]
    detail::TArena::Of(this).NoteShared();
  return before + 1;
}

// The caller's reference is the only one when the count is 1: no other thread holds
// one it could copy, so none can touch the value any more, and it is destroyed
// without a locked decrement (or any store to the count, which dies with it). The
// acquire load orders every other thread's earlier releases before the destruction.
// This is the common case when a tree is destroyed.
inline std::int32_t TJsonValue::DropReference() noexcept {
  if (ReferenceCount.load(std::memory_order_acquire) == 1) return 0;
  return ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

std::int32_t TJsonValue::Release() {
  const std::int32_t count = DropReference();
  if (count == 0) DestroyUnreferenced(this);
  return count;
}

std::unique_ptr<TJsonEnumerator> TJsonValue::NewEnumerator() {
  return std::make_unique<TJsonEnumerator>(TJsonRef(this));
}

}  // namespace trellis
