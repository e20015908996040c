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
// the calling thread, fetched once per walk.
#include "trellis/model/JsonValue.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/NodePool.h"
#include "trellis/model/detail/TreeWalk.h"

namespace trellis {

namespace {

// Where a maker takes its block: the calling thread's lists looked up for each block,
// or lists the caller fetched once for many.
struct TLookedUpLists {};
void* TakeBlock(TLookedUpLists, std::size_t bytes) { return TNodePool::Allocate(bytes); }
void* TakeBlock(TNodePool::TThreadLists& lists, std::size_t bytes) { return TNodePool::Allocate(lists, bytes); }
void GiveBackBlock(TLookedUpLists, void* block, std::size_t bytes) noexcept { TNodePool::Release(block, bytes); }
void GiveBackBlock(TNodePool::TThreadLists& lists, void* block, std::size_t bytes) noexcept {
  TNodePool::Release(lists, block, bytes);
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
TJsonValue* TJsonValue::Make(TNodePool::TThreadLists& lists, TJsonValueKind kind) { return MakeOfKind(lists, kind); }
TJsonValue* TJsonValue::Make(TNodePool::TThreadLists& lists, bool value) {
  return MakeScalar(lists, skBoolean, {.BooleanValue = value});
}
TJsonValue* TJsonValue::Make(TNodePool::TThreadLists& lists, std::u16string_view text) {
  return TContentValue<TJsonText>::Make(lists, skString, text);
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
struct TJsonValue::TTeardown {
  TNodePool::TThreadLists& Lists;
  TJsonValue* Waiting;  // the containers still to empty, linked through their payloads

  // Drops the dying container's reference to `child`.
  [[gnu::always_inline]] void operator()(IJsonValue* child) noexcept {
    TJsonValue* const held = Of(child);
    if (held->DropReference() != 0) return;
    if (IsContainerKind(held->Kind)) {
      held->Payload.NextDying = Waiting;
      Waiting = held;
    } else {
      Free(Lists, held);
    }
  }
};

void TJsonValue::DestroyUnreferenced(TJsonValue* value) noexcept {
  TNodePool::TThreadLists& lists = TNodePool::Here();
  if (!IsContainerKind(value->Kind)) return Free(lists, value);  // nothing inside it can die in turn
  value->Payload.NextDying = nullptr;
  TTeardown teardown{lists, value};
  while (TJsonValue* const container = teardown.Waiting) {
    teardown.Waiting = container->Payload.NextDying;
    TNodePool::Prefetch(teardown.Waiting);  // reached once `container` is emptied
    if (container->Kind == skObject) {
      TContentValue<TJsonTableString>::ContentOf(container).Dismantle(lists, teardown);
    } else {
      TContentValue<TJsonArray>::ContentOf(container).Dismantle(lists, teardown);
    }
    Free(lists, container);
  }
}

void* TJsonValue::StoredUserData() const noexcept {
  TUserDataTable& table = UserDataTable();
  const std::lock_guard<std::mutex> hold(table.Lock);
  const auto found = table.Data.find(this);
  return found == table.Data.end() ? nullptr : found->second;
}

void TJsonValue::SetUserData(void* data) {
  if (!data && !HasUserData) return;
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

std::int32_t TJsonValue::AddRef() { return ReferenceCount.fetch_add(1, std::memory_order_relaxed) + 1; }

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
