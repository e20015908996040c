// TJsonValue's own life cycle: the seven constructors, counting, interface query,
// destruction and the enumerator factory. The other operations of the class are
// defined in the folders of the subsystems that own them.
//
// Ownership: an object value owns its TJsonTableString and an array value its
// TJsonArray from construction to destruction; both are built in place inside the
// value, and the value's memory is a TNodePool block. Destruction never recurses: containers
// released while another value is being destroyed are queued on a per-thread list
// (linked through their no longer used UserData field) and destroyed in turn.
#include "trellis/model/JsonValue.h"

#include <new>

#include "trellis/model/JsonArray.h"
#include "trellis/model/MemberIter.h"
#include "trellis/model/MemberTable.h"
#include "trellis/model/NodePool.h"

namespace trellis {

namespace {

// Values whose last reference went while this thread was already destroying one.
struct TDyingValues {
  TJsonValue* Head = nullptr;
  bool Draining = false;
};
thread_local TDyingValues DyingValues;

}  // namespace

static_assert(sizeof(TJsonValue) <= TNodePool::LargestBlock);

void* TJsonValue::operator new(std::size_t size) {
  return size <= TNodePool::LargestBlock ? TNodePool::Allocate(size) : ::operator new(size);
}

// Deleting through the class always frees a block of exactly sizeof(TJsonValue): the class is final.
void TJsonValue::operator delete(void* memory) noexcept { TNodePool::Release(memory, sizeof(TJsonValue)); }

// An unknown kind number makes a null value, so that every later switch on the kind
// sees one of the nine kinds. The kind never changes afterwards, so it also tells
// which member of the content union is alive.
TJsonValue::TJsonValue(TJsonValueKind kind) : Kind(kind <= skMethod ? kind : skNull) {
  switch (Kind) {
    case skObject: Payload.Table = new (&TableStorage) TJsonTableString; return;
    case skArray: Payload.Elements = new (&ArrayStorage) TJsonArray; return;
    case skBoolean: Payload.BooleanValue = false; break;
    case skDouble: Payload.DoubleValue = 0.0; break;
    case skMethod: Payload.Method = nullptr; break;
    default: Payload.IntegerValue = 0; break;
  }
  new (&TextValue) std::u16string;
}

TJsonValue::TJsonValue(bool value) : TJsonValue(skBoolean) { Payload.BooleanValue = value; }
TJsonValue::TJsonValue(std::int64_t value) : TJsonValue(skInteger) { Payload.IntegerValue = value; }
TJsonValue::TJsonValue(double value) : TJsonValue(skDouble) { Payload.DoubleValue = value; }
TJsonValue::TJsonValue(TJsonCurrency value) : TJsonValue(skCurrency) { Payload.CurrencyValue = value.Count; }
TJsonValue::TJsonValue(std::u16string value) : TJsonValue(skString) { TextValue = std::move(value); }
TJsonValue::TJsonValue(TJsonMethodProc method) : TJsonValue(skMethod) { Payload.Method = method; }

TJsonValue::~TJsonValue() { DestroyContent(); }

void TJsonValue::DestroyContent() noexcept {
  if (Kind == skObject) {
    TableStorage.~TJsonTableString();
    Payload.Table = nullptr;
  } else if (Kind == skArray) {
    ArrayStorage.~TJsonArray();
    Payload.Elements = nullptr;
  } else {
    TextValue.~basic_string();
  }
}

void TJsonValue::DestroyUnreferenced(TJsonValue* value) noexcept {
  TDyingValues& dying = DyingValues;
  if (dying.Draining) {
    if (value->Kind != skObject && value->Kind != skArray) {
      delete value;  // nothing inside it can die in turn
      return;
    }
    value->UserData = dying.Head;
    dying.Head = value;
    return;
  }
  dying.Draining = true;
  delete value;
  while (dying.Head) {
    TJsonValue* next = dying.Head;
    dying.Head = static_cast<TJsonValue*>(next->UserData);
    delete next;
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
// one it could copy, so the count can be dropped without a locked instruction. This
// is the common case when a tree is destroyed.
std::int32_t TJsonValue::Release() {
  if (ReferenceCount.load(std::memory_order_acquire) == 1) {
    ReferenceCount.store(0, std::memory_order_relaxed);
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
