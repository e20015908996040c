// TJsonValue, the one class behind every IJsonValue, and the factories that make
// values. The class is declared once here; each operation is defined in the folder
// of the subsystem that owns it (conversions in model/, paths in reading/, WriteTo,
// the value's texts and the save operations in writing/, comparison, merge and
// validation in structure/).
//
// Ownership: a value owns its member table (skObject), element list (skArray) or text
// (skString) for its whole life, held inside the value itself; ToTable/ToArray lend
// them out. Value memory comes from TNodePool: 24 bytes for the scalar kinds, 40 for an
// object, 48 for an array, 56 for a string (on 64-bit targets), and so does the buffer
// of a short text (see PoolAllocator.h). A document read takes all of them from its arena instead
// (detail/Arena.h), and InArena marks its values. User data lives beside the values, in a table of the few that have
// some, so that the others do not carry a field for it. A value fresh from Make has count 0: wrap it in a TJsonRef (or
// use the New* factories) to take the first reference. The last Release destroys the
// value. Destroying a value directly while references remain is refused: Destroy
// throws TJsonInvalidPointer ("Invalid pointer") and leaves the value intact.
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
#include "trellis/model/detail/Arena.h"
#include "trellis/model/detail/PoolAllocator.h"

namespace trellis {

namespace detail {
struct access;  // the engine's door to the internals (detail/Access.h)
}
class TJsonTokenizer;
struct TJsonWriteOptions;
struct TJsonWriteResult;

// Raised when a value is destroyed while references to it remain.
class TJsonInvalidPointer : public std::logic_error {
 public:
  TJsonInvalidPointer() : std::logic_error("Invalid pointer") {}
};

// The fields here are all a scalar value has. A value of a kind with content (object,
// array, string) is a TContentValue of its kind, defined with the life cycle, which
// adds the table, list or text after them; Payload points at it. Every operation is final, so
// that calls through a TJsonValue pointer are bound directly.
class TJsonValue : public IJsonValue {
 public:
  // The seven ways to make a value. Each sets Visiting false, UserData null, count 0,
  // and takes a block of the size the kind needs.
  static TJsonValue* Make(TJsonValueKind kind);  // empty container, empty text or zero payload
  static TJsonValue* Make(bool value);
  static TJsonValue* Make(std::int64_t value);
  static TJsonValue* Make(double value);
  static TJsonValue* Make(TJsonCurrency value);
  static TJsonValue* Make(std::u16string_view text);  // copies the text
  static TJsonValue* Make(TJsonMethodProc method);
  TJsonValue(const TJsonValue&) = delete;
  TJsonValue& operator=(const TJsonValue&) = delete;

  // Destroys a value that nobody references; throws TJsonInvalidPointer otherwise.
  static void Destroy(TJsonValue* value);

  // The reader: parses a document (root absent) or evaluates a path against root.
  // Returns absent on any error, and, unless partial, when more than blanks and
  // comments follow the value.
  static TJsonRef ParseText(std::u16string_view text, bool strict, bool partial, const TJsonRef& root,
                            TJsonPathOptions options, const TJsonRef& putValue, TJsonValueKind createKind);
  // The reader's engine over a caller-made tokenizer (ParseText makes a fresh one per
  // call). A run that stops where the text ends between two tokens leaves the
  // tokenizer so that a run over the rest of the text gives the tree, and the two
  // runs' Consumed counts the characters, of one run over the whole text. A text cut
  // inside a token (a string, a number, a word, a comment) has no such promise.
  static TJsonRef ParseWithTokenizer(TJsonTokenizer& tokenizer, std::u16string_view text, bool strict,
                                     const TJsonRef& root, TJsonPathOptions options, const TJsonRef& putValue,
                                     TJsonValueKind createKind);

  std::int32_t QueryInterface(const TJsonGuid& iid, void** out) final;
  std::int32_t AddRef() final;
  std::int32_t Release() final;
  std::unique_ptr<TJsonEnumerator> NewEnumerator() final;
  TJsonValueKind GetKind() final { return Kind; }
  bool GetVisiting() final { return Visiting; }
  void SetVisiting(bool visiting) final { Visiting = visiting; }
  TJsonRef EnsurePath(std::u16string_view path, TJsonValueKind kind) final;
  std::u16string ExpandPlaceholders(std::u16string_view text, char16_t opening, char16_t closing) final;
  TJsonRef GetAt(std::u16string_view path) final;
  void PutAt(std::u16string_view path, const TJsonRef& value) final;
  bool GetBooleanAt(std::u16string_view path) final;
  void PutBooleanAt(std::u16string_view path, bool value) final;
  std::int64_t GetIntegerAt(std::u16string_view path) final;
  void PutIntegerAt(std::u16string_view path, std::int64_t value) final;
  double GetDoubleAt(std::u16string_view path) final;
  void PutCurrencyAt(std::u16string_view path, TJsonCurrency value) final;
  TJsonCurrency GetCurrencyAt(std::u16string_view path) final;
  void PutDoubleAt(std::u16string_view path, double value) final;
  std::u16string GetTextAt(std::u16string_view path) final;
  void PutTextAt(std::u16string_view path, std::u16string_view text) final;
  TJsonMethodProc GetMethodAt(std::u16string_view path) final;
  void PutMethodAt(std::u16string_view path, TJsonMethodProc method) final;
  TJsonArray* GetArrayAt(std::u16string_view path) final;
  TJsonRef GetOrNullAt(std::u16string_view path) final;
  void PutOrNullAt(std::u16string_view path, const TJsonRef& value) final;
  std::int32_t WriteTo(TJsonWriter& writer, bool indent, bool escape, std::int32_t level) final;
  std::int32_t SaveToStream(TJsonByteStream& stream, bool indent, bool escape) final;
  std::int32_t SaveToFile(const std::string& fileName, bool indent, bool escape) final;
  std::int32_t SaveToSocket(TJsonSocket socket, bool indent, bool escape) final;
  std::int32_t MeasureText(bool indent, bool escape) final;
  bool ToBoolean() final;
  std::int64_t ToInteger() final;
  double ToDouble() final;
  TJsonCurrency ToCurrency() final;
  std::u16string ToText() final;
  TJsonArray* ToArray() final { return Kind == skArray ? Payload.Elements : nullptr; }
  TJsonTableString* ToTable() final { return Kind == skObject ? Payload.Table : nullptr; }
  TJsonMethodProc ToMethod() final { return Kind == skMethod ? Payload.Method : nullptr; }
  std::u16string ToJsonText(bool indent, bool escape) final;
  void ClearContent(bool all) final;
  void Compact(bool all) final;
  TJsonRef CallAt(std::u16string_view path, const TJsonRef& params) final;
  TJsonRef CallAtWithText(std::u16string_view path, std::u16string_view params) final;
  TJsonRef DeepCopy() final;
  TJsonRef DeleteAt(std::u16string_view path) final;
  void MergeFrom(const TJsonRef& other, bool shareValues) final;
  void MergeFromText(std::u16string_view text) final;
  bool ValidateWithText(std::u16string_view rules, std::u16string_view definitions, TJsonSchemaCallback callback,
                        void* callbackData) final;
  bool Validate(const TJsonRef& rules, const TJsonRef& definitions, TJsonSchemaCallback callback,
                void* callbackData) final;
  TJsonComparison CompareWith(const TJsonRef& other) final;
  TJsonComparison CompareWithText(std::u16string_view text) final;
  bool IsKind(TJsonValueKind kind) final { return Kind == kind; }
  void* GetUserData() final { return HasUserData ? StoredUserData() : nullptr; }
  // Storing data may throw std::bad_alloc, and then nothing changes.
  void SetUserData(void* data) final;

  // Standard JSON text into a sink (StandardJson.h): non-virtual, beside WriteTo.
  TJsonWriteResult WriteJson(TJsonWriter& writer, const TJsonWriteOptions& options);

  // Appends what ToText gives to `text`: for the callers that join texts (the
  // plug-in's slots), without a string per value. Non-virtual, beside ToText.
  void AppendText(std::u16string& text);

  // Non-virtual fast paths for the engine's hot loops.
  TJsonValueKind ValueKind() const noexcept { return Kind; }
  std::int32_t RefCount() const noexcept { return ReferenceCount.load(std::memory_order_relaxed); }
  // The count read with acquire ordering: a caller that finds itself the only holder
  // also sees whatever the holders that let go of the value did with it before, so
  // it may change the value (the C++ face's copy-on-write).
  std::int32_t SettledRefCount() const noexcept { return ReferenceCount.load(std::memory_order_acquire); }
  // Every IJsonValue is a TJsonValue: this is the engine's one downcast.
  static TJsonValue* Of(IJsonValue* value) noexcept { return static_cast<TJsonValue*>(value); }
  static TJsonValue* Of(const TJsonRef& value) noexcept { return static_cast<TJsonValue*>(value.Get()); }

  // Takes the first reference to a value fresh from Make (count 0, known to
  // no other thread), which needs no locked instruction. The New* factories use it.
  static TJsonRef FirstReference(TJsonValue* fresh) noexcept {
    fresh->ReferenceCount.store(1, std::memory_order_relaxed);
    return TJsonRef::Adopt(fresh);
  }

 private:
  friend struct detail::access;
  // Make for a run that makes many values (a parse): the block comes from the
  // calling thread's lists, which the run fetched once (TNodePool::Here), or from the
  // arena of a document read. The engine's own code reaches them through
  // detail::access.
  static TJsonValue* Make(detail::TBlockSource source, TJsonValueKind kind);
  static TJsonValue* Make(detail::TBlockSource source, bool value);
  static TJsonValue* Make(detail::TBlockSource source, std::int64_t value);
  static TJsonValue* Make(detail::TBlockSource source, double value);
  static TJsonValue* Make(detail::TBlockSource source, TJsonCurrency value);
  static TJsonValue* Make(detail::TBlockSource source, std::u16string_view text);

  template <class TContent>
  class TContentValue;
  struct TPayloadAccess;  // the serializer's reading of the payload

  ~TJsonValue() = default;
  // Destroys the value (an object or array already dismantled) and frees its block,
  // by the size its kind took, to `lists`; an arena's value leaves its block in the
  // arena.
  static void Free(detail::TNodePool::TThreadLists& lists, TJsonValue* value) noexcept;
  // Destroys a value whose count has reached 0, and with it every value that only it
  // held, in one walk (see JsonValue.cpp).
  static void DestroyUnreferenced(TJsonValue* value) noexcept;
  struct TTeardown;  // the walk of DestroyUnreferenced
  // Gives up one reference; the count left (0: the value is to be destroyed).
  std::int32_t DropReference() noexcept;
  // Gives back the whole tree of an arena's root at once when its arena allows it (see
  // detail/Arena.h); false for any other value, which goes by the walk.
  static bool GoneAtOnce(TJsonValue* value) noexcept;
  static bool HeldByTreeAlone(TJsonValue* root) noexcept;
  // The content of an arena's value changed in a way its arena must know of (Arena.h).
  void NoteArenaChange() noexcept {
    if (InArena) detail::TArena::Of(this).NoteChange();
  }

  union TPayload {
    TJsonValue* NextDying;  // an object or array waiting in the teardown walk (DestroyUnreferenced)
    bool BooleanValue;
    double DoubleValue;
    std::int64_t CurrencyValue;
    std::int64_t IntegerValue;
    TJsonTableString* Table;
    TJsonArray* Elements;
    TJsonText* Text;
    TJsonMethodProc Method;
  };

  TJsonValue(TJsonValueKind kind, TPayload payload) noexcept : Kind(kind), Payload(payload) {}
  // The value of `kind` that Make(kind) makes, and a scalar value, each in a block of its own size
  // from `source`, TNodePool or a TThreadLists the caller fetched.
  template <class TSource>
  static TJsonValue* MakeOfKind(TSource& source, TJsonValueKind kind);
  template <class TSource>
  static TJsonValue* MakeScalar(TSource& source, TJsonValueKind kind, TPayload payload);
  // Marks a value made from `source` as an arena's, counted there.
  static TJsonValue* Placed(detail::TBlockSource source, TJsonValue* value) noexcept;
  // The user data of a value whose HasUserData is set.
  void* StoredUserData() const noexcept;

  std::atomic<std::int32_t> ReferenceCount{0};
  bool Visiting = false;
  TJsonValueKind Kind;
  bool HasUserData = false;  // the user-data table holds an entry for this value
  bool InArena = false;      // the value's block lies in a document arena
  TPayload Payload;
};

// Factories: each makes a new value and returns the first reference to it.
inline TJsonRef NewValueOfKind(TJsonValueKind kind) { return TJsonValue::FirstReference(TJsonValue::Make(kind)); }
inline TJsonRef NewNull() { return NewValueOfKind(skNull); }
inline TJsonRef NewObject() { return NewValueOfKind(skObject); }
inline TJsonRef NewArray() { return NewValueOfKind(skArray); }
inline TJsonRef NewBoolean(bool value) { return TJsonValue::FirstReference(TJsonValue::Make(value)); }
inline TJsonRef NewInteger(std::int64_t value) { return TJsonValue::FirstReference(TJsonValue::Make(value)); }
inline TJsonRef NewDouble(double value) { return TJsonValue::FirstReference(TJsonValue::Make(value)); }
inline TJsonRef NewCurrency(TJsonCurrency value) { return TJsonValue::FirstReference(TJsonValue::Make(value)); }
inline TJsonRef NewString(std::u16string_view text) { return TJsonValue::FirstReference(TJsonValue::Make(text)); }
inline TJsonRef NewMethod(TJsonMethodProc method) { return TJsonValue::FirstReference(TJsonValue::Make(method)); }

}  // namespace trellis
