// TJsonValue, the one class behind every IJsonValue, and the factories that make
// values. The class is declared once here; each operation is defined in the folder
// of the subsystem that owns it (conversions in model/, paths in reading/, WriteTo
// and the save operations in writing/, comparison, merge and validation in structure/).
//
// Ownership: a value owns its member table (skObject) or element list (skArray) for
// its whole life, held inside the value itself; ToTable/ToArray lend them out.
// Value memory comes from TNodePool. A value fresh from a constructor has
// count 0: wrap it in a TJsonRef (or use the New* factories) to take the first
// reference. The last Release destroys the value. Destroying a value directly while
// references remain is refused: Destroy throws TJsonInvalidPointer ("Invalid pointer")
// and leaves the value intact.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/model/JsonArray.h"
#include "trellis/model/JsonValueIntf.h"
#include "trellis/model/MemberTable.h"

namespace trellis {

class TJsonTokenizer;

// Raised when a value is destroyed while references to it remain.
class TJsonInvalidPointer : public std::logic_error {
 public:
  TJsonInvalidPointer() : std::logic_error("Invalid pointer") {}
};

class TJsonValue final : public IJsonValue {
 public:
  // The seven constructors. Each sets Visiting false, UserData null, count 0.
  explicit TJsonValue(TJsonValueKind kind);  // empty container, empty text or zero payload
  explicit TJsonValue(bool value);
  explicit TJsonValue(std::int64_t value);
  explicit TJsonValue(double value);
  explicit TJsonValue(TJsonCurrency value);
  explicit TJsonValue(std::u16string value);
  explicit TJsonValue(TJsonMethodProc method);
  TJsonValue(const TJsonValue&) = delete;
  TJsonValue& operator=(const TJsonValue&) = delete;

  // Destroys a value that nobody references; throws TJsonInvalidPointer otherwise.
  static void Destroy(TJsonValue* value);

  // The reader: parses a document (root absent) or evaluates a path against root.
  // Returns absent on any error, and, unless partial, when more than blanks and
  // comments follow the value.
  static TJsonRef ParseText(std::u16string_view text, bool strict, bool partial, const TJsonRef& root,
                            TJsonPathOptions options, const TJsonRef& putValue, TJsonValueKind createKind);
  // The reader's engine over a caller-made tokenizer (ParseText makes a fresh one per call).
  static TJsonRef ParseWithTokenizer(TJsonTokenizer& tokenizer, std::u16string_view text, bool strict,
                                     const TJsonRef& root, TJsonPathOptions options, const TJsonRef& putValue,
                                     TJsonValueKind createKind);

  std::int32_t QueryInterface(const TJsonGuid& iid, void** out) override;
  std::int32_t AddRef() override;
  std::int32_t Release() override;
  std::unique_ptr<TJsonEnumerator> NewEnumerator() override;
  TJsonValueKind GetKind() override { return Kind; }
  bool GetVisiting() override { return Visiting; }
  void SetVisiting(bool visiting) override { Visiting = visiting; }
  TJsonRef EnsurePath(std::u16string_view path, TJsonValueKind kind) override;
  std::u16string ExpandPlaceholders(std::u16string_view text, char16_t opening, char16_t closing) override;
  TJsonRef GetAt(std::u16string_view path) override;
  void PutAt(std::u16string_view path, const TJsonRef& value) override;
  bool GetBooleanAt(std::u16string_view path) override;
  void PutBooleanAt(std::u16string_view path, bool value) override;
  std::int64_t GetIntegerAt(std::u16string_view path) override;
  void PutIntegerAt(std::u16string_view path, std::int64_t value) override;
  double GetDoubleAt(std::u16string_view path) override;
  void PutCurrencyAt(std::u16string_view path, TJsonCurrency value) override;
  TJsonCurrency GetCurrencyAt(std::u16string_view path) override;
  void PutDoubleAt(std::u16string_view path, double value) override;
  std::u16string GetTextAt(std::u16string_view path) override;
  void PutTextAt(std::u16string_view path, std::u16string_view text) override;
  TJsonMethodProc GetMethodAt(std::u16string_view path) override;
  void PutMethodAt(std::u16string_view path, TJsonMethodProc method) override;
  TJsonArray* GetArrayAt(std::u16string_view path) override;
  TJsonRef GetOrNullAt(std::u16string_view path) override;
  void PutOrNullAt(std::u16string_view path, const TJsonRef& value) override;
  std::int32_t WriteTo(TJsonWriter& writer, bool indent, bool escape, std::int32_t level) override;
  std::int32_t SaveToStream(TJsonByteStream& stream, bool indent, bool escape) override;
  std::int32_t SaveToFile(const std::string& fileName, bool indent, bool escape) override;
  std::int32_t SaveToSocket(TJsonSocket socket, bool indent, bool escape) override;
  std::int32_t MeasureText(bool indent, bool escape) override;
  bool ToBoolean() override;
  std::int64_t ToInteger() override;
  double ToDouble() override;
  TJsonCurrency ToCurrency() override;
  std::u16string ToText() override;
  TJsonArray* ToArray() override { return Kind == skArray ? Payload.Elements : nullptr; }
  TJsonTableString* ToTable() override { return Kind == skObject ? Payload.Table : nullptr; }
  TJsonMethodProc ToMethod() override { return Kind == skMethod ? Payload.Method : nullptr; }
  std::u16string ToJsonText(bool indent, bool escape) override;
  void ClearContent(bool all) override;
  void Compact(bool all) override;
  TJsonRef CallAt(std::u16string_view path, const TJsonRef& params) override;
  TJsonRef CallAtWithText(std::u16string_view path, std::u16string_view params) override;
  TJsonRef DeepCopy() override;
  TJsonRef DeleteAt(std::u16string_view path) override;
  void MergeFrom(const TJsonRef& other, bool shareValues) override;
  void MergeFromText(std::u16string_view text) override;
  bool ValidateWithText(std::u16string_view rules, std::u16string_view definitions, TJsonSchemaCallback callback,
                        void* callbackData) override;
  bool Validate(const TJsonRef& rules, const TJsonRef& definitions, TJsonSchemaCallback callback,
                void* callbackData) override;
  TJsonComparison CompareWith(const TJsonRef& other) override;
  TJsonComparison CompareWithText(std::u16string_view text) override;
  bool IsKind(TJsonValueKind kind) override { return Kind == kind; }
  void* GetUserData() override { return UserData; }
  void SetUserData(void* data) override { UserData = data; }

  // Non-virtual fast paths for the engine's hot loops.
  TJsonValueKind ValueKind() const noexcept { return Kind; }
  std::int32_t RefCount() const noexcept { return ReferenceCount.load(std::memory_order_relaxed); }
  // Every IJsonValue is a TJsonValue: this is the engine's one downcast.
  static TJsonValue* Of(IJsonValue* value) noexcept { return static_cast<TJsonValue*>(value); }
  static TJsonValue* Of(const TJsonRef& value) noexcept { return static_cast<TJsonValue*>(value.Get()); }

  // Takes the first reference to a value fresh from a constructor (count 0, known to
  // no other thread), which needs no locked instruction. The New* factories use it.
  static TJsonRef FirstReference(TJsonValue* fresh) noexcept {
    fresh->ReferenceCount.store(1, std::memory_order_relaxed);
    return TJsonRef::Adopt(fresh);
  }

  // The one place where value memory is obtained and returned.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory) noexcept;

 private:
  ~TJsonValue();
  void DestroyContent() noexcept;
  // Destroys a value whose count has reached 0. Values that die while another is
  // being destroyed on this thread are queued and destroyed one after the other, so
  // a deeply nested tree never recurses.
  static void DestroyUnreferenced(TJsonValue* value) noexcept;

  union TPayload {
    bool BooleanValue;
    double DoubleValue;
    std::int64_t CurrencyValue;
    std::int64_t IntegerValue;
    TJsonTableString* Table;
    TJsonArray* Elements;
    TJsonMethodProc Method;
  };

  std::atomic<std::int32_t> ReferenceCount{0};
  bool Visiting = false;
  TJsonValueKind Kind;
  void* UserData = nullptr;
  TPayload Payload{};
  // The kind's content lives inside the value: an object's table, an array's list,
  // or (every other kind) the text, empty but for strings. Payload.Table and
  // Payload.Elements point at the container here.
  union {
    std::u16string TextValue;
    TJsonTableString TableStorage;
    TJsonArray ArrayStorage;
  };
};

// Factories: each makes a new value and returns the first reference to it.
inline TJsonRef NewValueOfKind(TJsonValueKind kind) { return TJsonValue::FirstReference(new TJsonValue(kind)); }
inline TJsonRef NewNull() { return NewValueOfKind(skNull); }
inline TJsonRef NewObject() { return NewValueOfKind(skObject); }
inline TJsonRef NewArray() { return NewValueOfKind(skArray); }
inline TJsonRef NewBoolean(bool value) { return TJsonValue::FirstReference(new TJsonValue(value)); }
inline TJsonRef NewInteger(std::int64_t value) { return TJsonValue::FirstReference(new TJsonValue(value)); }
inline TJsonRef NewDouble(double value) { return TJsonValue::FirstReference(new TJsonValue(value)); }
inline TJsonRef NewCurrency(TJsonCurrency value) { return TJsonValue::FirstReference(new TJsonValue(value)); }
inline TJsonRef NewString(std::u16string value) { return TJsonValue::FirstReference(new TJsonValue(std::move(value))); }
inline TJsonRef NewMethod(TJsonMethodProc method) { return TJsonValue::FirstReference(new TJsonValue(method)); }

}  // namespace trellis
