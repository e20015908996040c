// TJsonValue's own life cycle: the seven makers, counting, interface query,
// destruction and the enumerator factory. The other operations of the class are
// defined in the folders of the subsystems that own them.
//
// Ownership: an object value owns its TJsonTableString, an array value its TJsonArray
// and a string value its text from construction to destruction; all three are built
// in place inside the value (a TContentValue), and the value's memory is a TNodePool
// block of the size its kind needs. User data is kept in a table beside the values
// that have some. Destruction never recurses: containers released while another value
// is being destroyed are queued on a per-thread list (linked through their payload,
// which only points at their own content) and destroyed in turn.
#include "trellis/model/JsonValue.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/detail/NodePool.h"

namespace trellis {

namespace {

// Values whose last reference went while this thread was already destroying one.
struct TDyingValues {
  TJsonValue* Head = nullptr;
  bool Draining = false;
};
thread_local TDyingValues DyingValues;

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
  template <class... TArguments>
  static TJsonValue* Make(TJsonValueKind kind, TArguments&&... arguments) {
    void* const block = TNodePool::Allocate(sizeof(TContentValue));
    try {
      return new (block) TContentValue(kind, std::forward<TArguments>(arguments)...);
    } catch (...) {
      TNodePool::Release(block, sizeof(TContentValue));
      throw;
    }
  }
  static void Free(TJsonValue* value) noexcept {
    auto* full = static_cast<TContentValue*>(value);
    full->~TContentValue();
    TNodePool::Release(full, sizeof(TContentValue));
  }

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

TJsonValue* TJsonValue::MakeScalar(TJsonValueKind kind, TPayload payload) {
  return new (TNodePool::Allocate(sizeof(TJsonValue))) TJsonValue(kind, payload);
}

// An unknown kind number makes a null value, so that every later switch on the kind
// sees one of the nine kinds.
TJsonValue* TJsonValue::Make(TJsonValueKind kind) {
  switch (kind) {
    case skObject: return TContentValue<TJsonTableString>::Make(kind);
    case skArray: return TContentValue<TJsonArray>::Make(kind);
    case skString: return TContentValue<TJsonText>::Make(kind);
    case skBoolean: return Make(false);
    case skDouble: return Make(0.0);
    case skCurrency: return Make(TJsonCurrency{});
    case skInteger: return Make(std::int64_t{0});
    case skMethod: return Make(TJsonMethodProc{});
    case skNull: break;
  }
  return MakeScalar(skNull, {.IntegerValue = 0});
}

TJsonValue* TJsonValue::Make(bool value) { return MakeScalar(skBoolean, {.BooleanValue = value}); }
TJsonValue* TJsonValue::Make(std::int64_t value) { return MakeScalar(skInteger, {.IntegerValue = value}); }
TJsonValue* TJsonValue::Make(double value) { return MakeScalar(skDouble, {.DoubleValue = value}); }
TJsonValue* TJsonValue::Make(TJsonCurrency value) { return MakeScalar(skCurrency, {.CurrencyValue = value.Count}); }
TJsonValue* TJsonValue::Make(TJsonMethodProc method) { return MakeScalar(skMethod, {.Method = method}); }
TJsonValue* TJsonValue::Make(std::u16string_view text) { return TContentValue<TJsonText>::Make(skString, text); }

void TJsonValue::Free(TJsonValue* value) noexcept {
  static_assert(sizeof(TJsonValue) <= 24);  // on 64-bit targets
  if (value->HasUserData) {
    TUserDataTable& table = UserDataTable();
    const std::lock_guard<std::mutex> hold(table.Lock);
    table.Data.erase(value);
  }
  switch (value->Kind) {
    case skObject: return TContentValue<TJsonTableString>::Free(value);
    case skArray: return TContentValue<TJsonArray>::Free(value);
    case skString: return TContentValue<TJsonText>::Free(value);
    default:
      value->TJsonValue::~TJsonValue();  // a scalar: no content to destroy
      TNodePool::Release(value, sizeof(TJsonValue));
  }
}

void TJsonValue::DestroyUnreferenced(TJsonValue* value) noexcept {
  if (value->Kind != skObject && value->Kind != skArray) return Free(value);  // nothing inside it can die in turn
  TDyingValues& dying = DyingValues;
  if (dying.Draining) {
    value->Payload.NextDying = dying.Head;
    dying.Head = value;
    return;
  }
  dying.Draining = true;
  Free(value);
  while (dying.Head) {
    TJsonValue* next = dying.Head;
    dying.Head = next->Payload.NextDying;
    TNodePool::Prefetch(dying.Head);  // reached while `next` is destroyed
    Free(next);
  }
  dying.Draining = false;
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
std::int32_t TJsonValue::Release() {
  if (ReferenceCount.load(std::memory_order_acquire) == 1) {
    DestroyUnreferenced(this);
    return 0;
  }
  const std::int32_t count = ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) DestroyUnreferenced(this);
  return count;
}

std::unique_ptr<TJsonEnumerator> TJsonValue::NewEnumerator() {
  return std::make_unique<TJsonEnumerator>(TJsonRef(this));
}

}  // namespace trellis
