// TJsonValue's own life cycle: the seven makers, counting, interface query,
// destruction and the enumerator factory. The other operations of the class are
// defined in the folders of the subsystems that own them.
//
// Ownership: an object value owns its TJsonTableString, an array value its TJsonArray
// and a string value its text from construction to destruction; all three are built
// in place inside the value (a TContentValue), and the value's memory is a TNodePool
// block: 32 bytes for a scalar, 64 with content. Destruction never recurses:
// containers released while another value is being destroyed are queued on a
// per-thread list (linked through their no longer used UserData field) and destroyed
// in turn.
#include "trellis/model/JsonValue.h"

#include <new>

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

// A value of a kind with content: the scalar fields, then the content the kind
// needs. The kind never changes, so it tells which member of the union is alive.
class TJsonValue::TContentValue final : public TJsonValue {
 public:
  explicit TContentValue(TJsonValueKind kind) noexcept : TJsonValue(kind, {}) {
    switch (kind) {
      case skObject: Payload.Table = new (&Table) TJsonTableString; break;
      case skArray: Payload.Elements = new (&Elements) TJsonArray; break;
      default: Payload.Text = new (&Text) TJsonText; break;
    }
  }
  // Copying the text may throw std::bad_alloc; the caller then frees the block.
  explicit TContentValue(std::u16string_view text) : TJsonValue(skString, {}) {
    Payload.Text = new (&Text) TJsonText(text);
  }
  TContentValue(const TContentValue&) = delete;
  TContentValue& operator=(const TContentValue&) = delete;
  ~TContentValue() {
    switch (Kind) {
      case skObject: Table.~TJsonTableString(); break;
      case skArray: Elements.~TJsonArray(); break;
      default: Text.~basic_string(); break;
    }
  }

 private:
  union {
    TJsonTableString Table;
    TJsonArray Elements;
    TJsonText Text;
  };
};

namespace {

constexpr bool HasContent(TJsonValueKind kind) noexcept {
  return kind == skObject || kind == skArray || kind == skString;
}

}  // namespace

TJsonValue* TJsonValue::MakeScalar(TJsonValueKind kind, TPayload payload) {
  return new (TNodePool::Allocate(sizeof(TJsonValue))) TJsonValue(kind, payload);
}

// An unknown kind number makes a null value, so that every later switch on the kind
// sees one of the nine kinds.
TJsonValue* TJsonValue::Make(TJsonValueKind kind) {
  switch (kind) {
    case skObject:
    case skArray:
    case skString: return new (TNodePool::Allocate(sizeof(TContentValue))) TContentValue(kind);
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

TJsonValue* TJsonValue::Make(std::u16string_view text) {
  void* const block = TNodePool::Allocate(sizeof(TContentValue));
  try {
    return new (block) TContentValue(text);
  } catch (...) {
    TNodePool::Release(block, sizeof(TContentValue));
    throw;
  }
}

void TJsonValue::Free(TJsonValue* value) noexcept {
  static_assert(sizeof(TJsonValue) <= 32);  // on 64-bit targets
  static_assert(sizeof(TContentValue) <= 64);
  if (HasContent(value->Kind)) {
    auto* full = static_cast<TContentValue*>(value);
    full->~TContentValue();
    TNodePool::Release(full, sizeof(TContentValue));
    return;
  }
  value->TJsonValue::~TJsonValue();  // a scalar: no content to destroy
  TNodePool::Release(value, sizeof(TJsonValue));
}

void TJsonValue::DestroyUnreferenced(TJsonValue* value) noexcept {
  if (value->Kind != skObject && value->Kind != skArray) return Free(value);  // nothing inside it can die in turn
  TDyingValues& dying = DyingValues;
  if (dying.Draining) {
    value->UserData = dying.Head;
    dying.Head = value;
    return;
  }
  dying.Draining = true;
  Free(value);
  while (dying.Head) {
    TJsonValue* next = dying.Head;
    dying.Head = static_cast<TJsonValue*>(next->UserData);
    TNodePool::Prefetch(dying.Head);  // reached while `next` is destroyed
    Free(next);
  }
  dying.Draining = false;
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
