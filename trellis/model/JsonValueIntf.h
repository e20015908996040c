// IJsonValue, the reference-counted interface of every JSON value, and TJsonRef,
// the one intrusive reference type that takes and drops references to it.
//
// Ownership: every holder of a value holds one counted reference (a TJsonRef, or a
// container slot). A null TJsonRef is *absent*, no value at all; a JSON null is a
// value of kind skNull. Results marked "borrowed" (ToArray, ToTable, GetArrayAt)
// point into the value's own storage and are valid only while the value lives.
// Calling an operation through an absent reference is the caller's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "trellis/model/ValueTypes.h"

namespace trellis {

class TJsonArray;
class TJsonTableString;
class TJsonEnumerator;
class TJsonWriter;
class TJsonByteStream;

// The operations are declared in their fixed slot order (0 to 54).
class IJsonValue {
 public:
  // 0: this interface for IID_IJsonValue (taking a reference), else E_JSON_NOINTERFACE and null.
  virtual std::int32_t QueryInterface(const TJsonGuid& iid, void** out) = 0;
  virtual std::int32_t AddRef() = 0;   // 1: takes a reference; returns the new count
  virtual std::int32_t Release() = 0;  // 2: drops a reference; destroys the value at 0
  virtual std::unique_ptr<TJsonEnumerator> NewEnumerator() = 0;  // 3
  virtual TJsonValueKind GetKind() = 0;                          // 4
  virtual bool GetVisiting() = 0;                                // 5
  virtual void SetVisiting(bool visiting) = 0;                   // 6
  virtual TJsonRef EnsurePath(std::u16string_view path, TJsonValueKind kind) = 0;  // 7
  virtual std::u16string ExpandPlaceholders(std::u16string_view text, char16_t opening,
                                            char16_t closing) = 0;  // 8
  virtual TJsonRef GetAt(std::u16string_view path) = 0;                          // 9
  virtual void PutAt(std::u16string_view path, const TJsonRef& value) = 0;       // 10
  virtual bool GetBooleanAt(std::u16string_view path) = 0;                       // 11
  virtual void PutBooleanAt(std::u16string_view path, bool value) = 0;           // 12
  virtual std::int64_t GetIntegerAt(std::u16string_view path) = 0;               // 13
  virtual void PutIntegerAt(std::u16string_view path, std::int64_t value) = 0;   // 14
  virtual double GetDoubleAt(std::u16string_view path) = 0;                      // 15
  virtual void PutCurrencyAt(std::u16string_view path, TJsonCurrency value) = 0; // 16
  virtual TJsonCurrency GetCurrencyAt(std::u16string_view path) = 0;             // 17
  virtual void PutDoubleAt(std::u16string_view path, double value) = 0;          // 18
  virtual std::u16string GetTextAt(std::u16string_view path) = 0;                // 19
  virtual void PutTextAt(std::u16string_view path, std::u16string_view text) = 0;  // 20
  virtual TJsonMethodProc GetMethodAt(std::u16string_view path) = 0;             // 21
  virtual void PutMethodAt(std::u16string_view path, TJsonMethodProc method) = 0;  // 22
  virtual TJsonArray* GetArrayAt(std::u16string_view path) = 0;                  // 23, borrowed
  virtual TJsonRef GetOrNullAt(std::u16string_view path) = 0;                    // 24
  virtual void PutOrNullAt(std::u16string_view path, const TJsonRef& value) = 0; // 25
  // 26: negative means the sink failed.
  virtual std::int32_t WriteTo(TJsonWriter& writer, bool indent, bool escape, std::int32_t level) = 0;
  virtual std::int32_t SaveToStream(TJsonByteStream& stream, bool indent, bool escape) = 0;  // 27
  // 28: `fileName` is 8-bit text in the system code page.
  virtual std::int32_t SaveToFile(const std::string& fileName, bool indent, bool escape) = 0;
  virtual std::int32_t SaveToSocket(TJsonSocket socket, bool indent, bool escape) = 0;  // 29
  virtual std::int32_t MeasureText(bool indent, bool escape) = 0;                     // 30
  virtual bool ToBoolean() = 0;            // 31
  virtual std::int64_t ToInteger() = 0;    // 32
  virtual double ToDouble() = 0;           // 33
  virtual TJsonCurrency ToCurrency() = 0;  // 34
  virtual std::u16string ToText() = 0;     // 35
  virtual TJsonArray* ToArray() = 0;       // 36, borrowed
  virtual TJsonTableString* ToTable() = 0; // 37, borrowed
  virtual TJsonMethodProc ToMethod() = 0;  // 38
  virtual std::u16string ToJsonText(bool indent, bool escape) = 0;  // 39
  virtual void ClearContent(bool all) = 0;  // 40
  virtual void Compact(bool all) = 0;       // 41
  virtual TJsonRef CallAt(std::u16string_view path, const TJsonRef& params) = 0;           // 42
  virtual TJsonRef CallAtWithText(std::u16string_view path, std::u16string_view params) = 0;  // 43
  virtual TJsonRef DeepCopy() = 0;                                // 44
  virtual TJsonRef DeleteAt(std::u16string_view path) = 0;        // 45
  virtual void MergeFrom(const TJsonRef& other, bool shareValues) = 0;  // 46
  virtual void MergeFromText(std::u16string_view text) = 0;       // 47
  virtual bool ValidateWithText(std::u16string_view rules, std::u16string_view definitions,
                                TJsonSchemaCallback callback, void* callbackData) = 0;  // 48
  virtual bool Validate(const TJsonRef& rules, const TJsonRef& definitions,
                        TJsonSchemaCallback callback, void* callbackData) = 0;  // 49
  virtual TJsonComparison CompareWith(const TJsonRef& other) = 0;      // 50
  virtual TJsonComparison CompareWithText(std::u16string_view text) = 0;  // 51
  virtual bool IsKind(TJsonValueKind kind) = 0;  // 52
  virtual void* GetUserData() = 0;               // 53
  virtual void SetUserData(void* data) = 0;      // 54

 protected:
  // Values are destroyed by their last Release, never through this interface.
  ~IJsonValue() = default;
};

// A counted reference to a value, or absent. Copying takes a reference, destruction
// drops it, moving transfers it.
class TJsonRef {
 public:
  TJsonRef() noexcept = default;
  TJsonRef(std::nullptr_t) noexcept {}
  // Takes a new reference to `value` (a value fresh from its constructor has count 0).
  explicit TJsonRef(IJsonValue* value) noexcept : Value(value) {
    if (Value) Value->AddRef();
  }
  TJsonRef(const TJsonRef& other) noexcept : TJsonRef(other.Value) {}
  TJsonRef(TJsonRef&& other) noexcept : Value(std::exchange(other.Value, nullptr)) {}
  ~TJsonRef() {
    if (Value) Value->Release();
  }
  TJsonRef& operator=(const TJsonRef& other) noexcept {
    TJsonRef(other).Swap(*this);
    return *this;
  }
  TJsonRef& operator=(TJsonRef&& other) noexcept {
    TJsonRef(std::move(other)).Swap(*this);
    return *this;
  }
  TJsonRef& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // Adopts a reference that the caller already holds (no count is added).
  static TJsonRef Adopt(IJsonValue* value) noexcept {
    TJsonRef ref;
    ref.Value = value;
    return ref;
  }
  // Hands the reference to the caller, who must drop it later; this becomes absent.
  [[nodiscard]] IJsonValue* Detach() noexcept { return std::exchange(Value, nullptr); }
  void Reset() noexcept { TJsonRef().Swap(*this); }
  void Swap(TJsonRef& other) noexcept { std::swap(Value, other.Value); }

  IJsonValue* Get() const noexcept { return Value; }
  IJsonValue* operator->() const noexcept { return Value; }
  IJsonValue& operator*() const noexcept { return *Value; }
  explicit operator bool() const noexcept { return Value != nullptr; }
  friend bool operator==(const TJsonRef& a, const TJsonRef& b) noexcept { return a.Value == b.Value; }
  friend bool operator==(const TJsonRef& a, std::nullptr_t) noexcept { return a.Value == nullptr; }

 private:
  IJsonValue* Value = nullptr;
};

// Kind tests that accept an absent value, which counts as skNull.
inline TJsonValueKind ValueKindOf(const TJsonRef& value) { return value ? value->GetKind() : skNull; }
inline bool ValueIsKind(const TJsonRef& value, TJsonValueKind kind) { return ValueKindOf(value) == kind; }

}  // namespace trellis
