// trellis::Json, a JSON value type for C++ callers, in UTF-8: parse and dump, build
// from C++ values, read with [] and At, convert with As<T>, compare deeply, hash,
// iterate, and the JSON Pointer, Patch and Merge Patch standards.
//
// Value semantics, by copy-on-write sharing: copying a Json costs one counted
// reference, and the copies never see each other's changes. A change first makes
// the containers on its way this handle's own: each container from the handle down
// to the changed member or element that another holder shares is copied shallowly
// (its members or elements are shared, not copied), so a change costs what it
// copies, never the whole tree. A value stored into itself or into one of its own
// members is stored as it was before the store (j["backup"] = j gives
// {"a":1,"backup":{"a":1}}, a.PushBack(a) gives [1,[1]]): no value ever comes to
// contain itself, and nothing leaks. Threads that each change their own copies of
// one value need no lock (the shared parts are only read); one Json object itself
// is used by one thread at a time, as any C++ value.
//
// Objects keep their members in input order: Items(), iteration and Dump() give
// them in the order they were read or added (a member stored again keeps its place,
// a new one comes last); Dump({.Members = JsonMemberOrder::ByName}) sorts them.
//
// const protects: a const Json (or const Json&) offers no change at all, and what its
// [] and At give are values of their own (changing them changes nothing else). The
// non-const [] gives a JsonSlot, a proxy for use within one expression
// (j["a"]["b"] = 1, j["list"].PushBack(2)): a slot kept in a variable reads as the
// value it stood for, and every change through it fails to compile.
//
// Json(TJsonRef) and Ref() share values with the engine's own interface: a change
// made through the engine is seen by every Json sharing that value, and a change
// through a Json while the engine holds a reference from Ref() gives that Json a
// copy (the engine's holder keeps the value as it was). Values from the engine may contain themselves; every operation
// here ends on them (see Clone, ==, Dump).
//
// Parse reads standard JSON (RFC 8259) by default, up to 1,000 levels deep; the
// engine's dialect is an option. Text is UTF-8 everywhere (std::u16string is
// accepted and given as well). Errors throw JsonError, whose Code() tells what went
// wrong and whose message names it (no member "b" in a); a text that does not read
// throws JsonSyntaxError with its position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trellis/model/JsonValueIntf.h"

namespace trellis {

class Json;
class JsonSlot;
class JsonArg;
class JsonPointer;
class JsonIterator;
class JsonItemRange;
struct JsonParseResult;
struct JsonItem;
class TJsonAvlEntry;
namespace face {
struct TFaceAccess;
}

// What a value holds. Numbers come in three kinds: Integer for integers; Currency
// (up to four decimals, exact) only from the dialect's reader; Double otherwise.
enum class JsonKind : std::uint8_t { Null, Boolean, Double, Currency, Integer, Object, Array, String, Method };

// The text Parse accepts. Standard is RFC 8259 exactly: integers that fit 64 bits read
// as Integer, every other number (a fraction, an exponent, an integer out of the
// 64-bit range) as the nearest Double. Dialect is the engine's own syntax (comments,
// single quotes, bare words, trailing commas, up to four decimals as Currency);
// StrictDialect is the dialect without bare words and unquoted names.
enum class JsonSyntax : std::uint8_t { Standard, Dialect, StrictDialect };

struct JsonParseOptions {
  // The default limit of levels, here and for JsonEventReader: far deeper than
  // documents nest, and within the levels Dump writes, so that a document read with
  // it writes back.
  static constexpr std::int32_t DefaultMaxDepth = 1000;

  JsonSyntax Syntax = JsonSyntax::Standard;
  // The standard syntax's limit of levels, a scalar in a container counting as one
  // (2 reads [1] and [[]] but not [[1]]); below 1 reads as 1. The dialect always
  // holds 32 levels. Dump and Diff go 1,024 levels deep, so a limit above that reads
  // documents they refuse.
  std::int32_t MaxDepth = DefaultMaxDepth;
  // false: only blanks (and, in the dialect, comments) may follow the value.
  bool AllowTrailingText = false;
};

enum class JsonLineBreak : std::uint8_t { Lf, CrLf };
// Input: the order the members were read or added in (a member stored again keeps
// its place). ByName: sorted by name, by code point. Table: the member table's own
// order (highest name hash first), the order of the engine's walks.
enum class JsonMemberOrder : std::uint8_t { Input, ByName, Table };

// How Dump writes: compact unless Indent is above 0 (then every member and element on
// a line of its own, Indent spaces per level). Ascii escapes the controls, DEL and
// everything above it (\u00e9, a character beyond U+FFFF as its surrogate pair) and
// nothing else.
struct JsonDumpOptions {
  std::int32_t Indent = 0;
  JsonLineBreak LineBreak = JsonLineBreak::Lf;
  JsonMemberOrder Members = JsonMemberOrder::Input;
  bool Ascii = false;
};

// What a JsonError is about.
enum class JsonErrorCode : std::uint8_t {
  Syntax,      // a text that does not read (JsonSyntaxError)
  NoMember,    // no member of that name: At("a.b"), a const ["b"]
  NoElement,   // no element at that index
  WrongKind,   // a value of another kind than asked: As<int>() of a string, [] on a number
  OutOfRange,  // a number the type cannot hold: As<int>() of 2^40, Json(UINT64_MAX)
  BadPath,     // a malformed At path or JSON Pointer
  BadPatch,    // a JSON Patch operation that is malformed or names what is not there
  TestFailed,  // a JSON Patch "test" operation that did not hold
  NotFinite,   // Dump of an infinity or NaN, which standard JSON cannot hold
  TooDeep,     // nesting deeper than Dump or Diff go
};

// Every error of the face. Path() is where in the converted value it happened
// ("items[0].count", empty for the value itself), Detail() what happened there;
// what() is "items[0].count: \"3\" is not a number", or the detail alone.
class JsonError : public std::runtime_error {
 public:
  JsonError(JsonErrorCode code, const std::string& detail, const std::string& path = {});
  JsonErrorCode Code() const noexcept { return ErrorCode; }
  const std::string& Path() const noexcept { return ErrorPath; }
  const std::string& Detail() const noexcept { return ErrorDetail; }

 private:
  JsonErrorCode ErrorCode;
  std::string ErrorPath;
  std::string ErrorDetail;
};

// Why a text did not read.
enum class JsonSyntaxProblem : std::uint8_t {
  TooDeep,          // more levels than the limit
  UnexpectedEnd,    // the text ends inside something unfinished: "ab
  ArraySeparator,   // after an element, neither "," nor "]": [1}
  BadNameStart,     // a member name cannot start here: {,}
  ColonExpected,    // after a member name, no ":": {"a" 1}
  MemberSeparator,  // after a member value, neither "," nor "}"
  BadCharacter,     // a character that cannot stand here: [1,,2], 'x' in standard JSON
  BadComment,       // the dialect: "/" followed by neither "*" nor "/"
  TooLong,          // a text, array or object longer than the engine holds
  TrailingText,     // more than blanks after the value: 1 2
  BadUtf8,          // standard syntax: a byte that is not part of well-formed UTF-8
};

// A text that does not read (Code() is JsonErrorCode::Syntax). Line and Column count
// from 1 (columns in characters), Offset is the byte offset of the offending
// character; what() reads "1:9: member separator expected".
class JsonSyntaxError : public JsonError {
 public:
  JsonSyntaxError(JsonSyntaxProblem problem, const std::string& message, std::size_t line, std::size_t column,
                  std::size_t offset);
  JsonSyntaxProblem Problem() const noexcept { return Reason; }
  std::size_t Line() const noexcept { return ErrorLine; }
  std::size_t Column() const noexcept { return ErrorColumn; }
  std::size_t Offset() const noexcept { return ErrorOffset; }

 private:
  JsonSyntaxProblem Reason;
  std::size_t ErrorLine;
  std::size_t ErrorColumn;
  std::size_t ErrorOffset;
};

// RFC 6901, read once from its text: "/a/0", with ~1 for "/" and ~0 for "~"; "" is
// the whole value. A malformed text throws JsonError (BadPath).
class JsonPointer {
 public:
  JsonPointer() = default;
  explicit JsonPointer(std::string_view text);
  const std::string& Text() const noexcept { return Spelled; }
  // The unescaped reference tokens: "/a~1b/0" has "a/b" and "0".
  const std::vector<std::string>& Tokens() const noexcept { return Steps; }
  // The pointer one token further (escaped as needed): JsonPointer("/a") / "b/c" is /a/b~1c.
  JsonPointer operator/(std::string_view token) const;
  JsonPointer operator/(std::size_t index) const;
  friend bool operator==(const JsonPointer&, const JsonPointer&) = default;

 private:
  std::string Spelled;
  std::vector<std::string> Steps;
};

// The hook for types one does not own: specialize it with static
// ToJson(Json&, const T&) and FromJson(const Json&, T&). It takes precedence over
// ToJson and FromJson found by argument-dependent lookup beside the type.
template <class T>
struct JsonConverter {};

namespace detail {
template <class T>
concept HasConverterTo = requires(Json& json, const T& value) {
  JsonConverter<T>::ToJson(json, value);
};
template <class T>
concept HasConverterFrom = requires(const Json& json, T& value) {
  JsonConverter<T>::FromJson(json, value);
};

// The shapes of the standard containers that Json converts to and from.
template <class T>
struct TContainerTraits {
  static constexpr bool Sequence = false, Fixed = false, Map = false, Optional = false, Tuple = false;
};
template <class T, class A>
struct TContainerTraits<std::vector<T, A>> : TContainerTraits<void> {
  static constexpr bool Sequence = true;
};
template <class T, class Less, class A>
struct TContainerTraits<std::set<T, Less, A>> : TContainerTraits<void> {
  static constexpr bool Sequence = true;
};
template <class T, std::size_t N>
struct TContainerTraits<std::array<T, N>> : TContainerTraits<void> {
  static constexpr bool Fixed = true;
};
template <class T, class Less, class A>
struct TContainerTraits<std::map<std::string, T, Less, A>> : TContainerTraits<void> {
  static constexpr bool Map = true;
};
template <class T, class H, class E, class A>
struct TContainerTraits<std::unordered_map<std::string, T, H, E, A>> : TContainerTraits<void> {
  static constexpr bool Map = true;
};
template <class T>
struct TContainerTraits<std::optional<T>> : TContainerTraits<void> {
  static constexpr bool Optional = true;
};
template <class... T>
struct TContainerTraits<std::tuple<T...>> : TContainerTraits<void> {
  static constexpr bool Tuple = true;
};
template <class A, class B>
struct TContainerTraits<std::pair<A, B>> : TContainerTraits<void> {
  static constexpr bool Tuple = true;
};

}  // namespace detail

// A user type converts when ToJson(Json&, const T&) or FromJson(const Json&, T&) is
// found by argument-dependent lookup (declare them beside the type, or have
// TRELLIS_JSON_TYPE write them), or through JsonConverter<T>.
template <class T>
concept JsonWritable = detail::HasConverterTo<T> || requires(Json& json, const T& value) {
  ToJson(json, value);
};
template <class T>
concept JsonReadable = std::is_default_constructible_v<T> &&
    (detail::HasConverterFrom<T> || requires(const Json& json, T& value) { FromJson(json, value); });

class Json {
 public:
  // Null.
  Json() noexcept = default;
  Json(std::nullptr_t) noexcept {}
  Json(bool value);
  // Every integer type. An unsigned value above 2^63 - 1 has no Integer and throws
  // JsonError (OutOfRange) rather than lose digits; convert it to double first to
  // keep it as the nearest double. (Reading such a number from text gives the
  // nearest Double.)
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Json(T value)
      : Held(MakeInteger(CheckedInteger(value))) {}
  Json(double value);
  Json(float value) : Json(static_cast<double>(value)) {}
  // Strings: UTF-8 (ill-formed bytes become U+FFFD) or UTF-16.
  Json(const char* text);
  Json(std::string_view text);
  Json(const std::string& text) : Json(std::string_view(text)) {}
  Json(std::u16string_view text);
  Json(const char16_t* text) : Json(std::u16string_view(text)) {}
  Json(const std::u16string& text) : Json(std::u16string_view(text)) {}
  // Standard containers of convertible values: std::vector, std::set, std::array,
  // std::pair and std::tuple as arrays; std::map and std::unordered_map with
  // std::string keys as objects; std::optional (empty is null).
  template <class C>
  requires((detail::TContainerTraits<C>::Sequence || detail::TContainerTraits<C>::Fixed) &&
           std::is_convertible_v<const typename C::value_type&, Json>) Json(const C& elements)
      : Json(Array()) {
    for (const auto& element : elements) PushBack(element);
  }
  template <class M>
  requires(detail::TContainerTraits<M>::Map&& std::is_convertible_v<const typename M::mapped_type&, Json>)
      Json(const M& members)
      : Json(Object()) {
    for (const auto& [name, value] : members) PutMember(name, value);
  }
  template <class... T>
  requires(std::is_convertible_v<const T&, Json>&&...) Json(const std::tuple<T...>& elements) : Json(Array()) {
    std::apply([this](const T&... element) { (PushBack(element), ...); }, elements);
  }
  template <class A, class B>
  requires(std::is_convertible_v<const A&, Json>&& std::is_convertible_v<const B&, Json>)
      Json(const std::pair<A, B>& elements)
      : Json(Array({elements.first, elements.second})) {}
  template <class T>
  requires std::is_convertible_v<const T&, Json> Json(const std::optional<T>& value) {
    if (value) *this = Json(*value);
  }
  // A user type, through JsonConverter<T> or its ToJson.
  template <JsonWritable T>
  Json(const T& value) {
    if constexpr (detail::HasConverterTo<T>) {
      JsonConverter<T>::ToJson(*this, value);
    } else {
      ToJson(*this, value);
    }
  }
  // An engine value, shared (an absent one is null).
  explicit Json(TJsonRef value) noexcept : Held(std::move(value)) {}

  Json(const Json&) = default;
  Json(Json&&) noexcept = default;
  // Assignment gives this variable another value; it is refused on temporaries, so
  // that a change through what a const [] gave cannot compile.
  Json& operator=(const Json&) & = default;
  Json& operator=(Json&&) & noexcept = default;
  ~Json() = default;

  // Object({{"a", 1}, {"b", "x"}}): a later member of the same name replaces an
  // earlier one. Array({1, "x"}). Inside either, a braced list of values is an array:
  // Object({{"a", {1, 2}}}) is {"a":[1,2]} and Array({1, {2}}) is [1,[2]]; an object
  // inside is always written Json::Object(...). Json itself takes no braced list, so
  // Json{5} is 5.
  static Json Object(std::initializer_list<std::pair<std::string_view, JsonArg>> members = {});
  static Json Array(std::initializer_list<JsonArg> elements = {});

  // Reads one document; throws JsonSyntaxError. A leading UTF-8 byte-order mark is skipped.
  static Json Parse(std::string_view text, const JsonParseOptions& options = {});
  // The whole rest of the stream as one document; a stream that fails to read
  // (badbit) throws JsonError (Syntax) as well. Standard JSON is read in pieces as it
  // arrives (JsonEventReader), never held whole; the reading stops at an error, or,
  // with AllowTrailingText, once the document is complete. Read so, a \u escape of a
  // lone surrogate, which UTF-8 cannot carry, reads as U+FFFD.
  static Json Parse(std::istream& in, const JsonParseOptions& options = {});
  // The same without throwing: the document, or the error that Parse would throw.
  static JsonParseResult TryParse(std::string_view text, const JsonParseOptions& options = {});
  // UTF-8 standard JSON text with lossless numbers (a double as the shortest text that
  // reads back to it: 0.1, 1.0, 1e2). An infinity or NaN throws JsonError
  // (NotFinite) naming its path; nesting past 1,024 levels throws (TooDeep).
  std::string Dump(const JsonDumpOptions& options = {}) const;

  // The engine value, shared (see the top of this file); a null Json gives a new null value.
  TJsonRef Ref() const;
  // A deep copy sharing nothing (a member or element that leads back into the value
  // being copied, in an engine tree that contains itself, is copied as null). With
  // value semantics a plain copy does the same job in O(1).
  Json Clone() const;

  JsonKind Kind() const noexcept;
  bool IsNull() const noexcept { return Kind() == JsonKind::Null; }
  bool IsBool() const noexcept { return Kind() == JsonKind::Boolean; }
  bool IsNumber() const noexcept;
  bool IsInteger() const noexcept { return Kind() == JsonKind::Integer; }
  bool IsString() const noexcept { return Kind() == JsonKind::String; }
  bool IsObject() const noexcept { return Kind() == JsonKind::Object; }
  bool IsArray() const noexcept { return Kind() == JsonKind::Array; }

  // Members of an object, elements of an array; 0 for null and 1 for any other value.
  std::size_t Size() const noexcept;
  bool Empty() const noexcept { return Size() == 0; }
  bool Contains(std::string_view name) const;  // false for anything but an object with that member

  // A member or element to read or to change, within one expression. It reads as the
  // value there (null when missing); a change through it stores into this value,
  // adding what is missing: a null value becomes an object or array, a missing member
  // is added, an index past the end appends nulls up to it. On a value of another
  // kind it throws JsonError (WrongKind).
  JsonSlot operator[](std::string_view name) &;
  JsonSlot operator[](std::size_t index) &;
  // Read only: a missing member or element, or a value of another kind, throws
  // JsonError (NoMember, NoElement, WrongKind).
  Json operator[](std::string_view name) const&;
  Json operator[](std::size_t index) const&;
  // A path of member names and indexes, "a.b", "list[2].name", "[0]": steps are split
  // at every "." and "[", so a name holding either is reached with [] or AtPointer.
  // The empty path is the value itself. Throws JsonError naming the step and where it
  // was looked for (no member "b" in a).
  Json At(std::string_view path) const;
  Json At(std::size_t index) const;
  // At(path).As<T>(), with the path in front of a conversion's message
  // (count: "3" is not a number), as FromJson functions want.
  template <class T>
  T At(std::string_view path) const;
  Json AtPointer(std::string_view pointer) const;
  Json AtPointer(const JsonPointer& pointer) const;
  // A member or element without throwing: empty when missing or when this is not an
  // object (an array).
  std::optional<Json> Find(std::string_view name) const;
  std::optional<Json> Find(std::size_t index) const;
  std::optional<Json> Find(const JsonPointer& pointer) const;

  // The member as T, or `fallback` when it is missing. A value that is not an object
  // throws JsonError (WrongKind), as does a member that does not convert.
  template <class T>
  T Value(std::string_view name, const T& fallback) const;
  std::string Value(std::string_view name, const char* fallback) const { return Value<std::string>(name, fallback); }
  // The value the pointer leads to as T, or `fallback` when it leads nowhere. A value
  // that is neither an object nor an array throws JsonError (WrongKind).
  template <class T>
  T Value(const JsonPointer& pointer, const T& fallback) const;
  std::string Value(const JsonPointer& pointer, const char* fallback) const {
    return Value<std::string>(pointer, fallback);
  }

  // Conversion: bool; every integer type (a double or currency amount converts when
  // it is whole; out of range throws "2199023255552 is out of range for int");
  // double and float (from any number); std::string (UTF-8) and std::u16string;
  // std::vector, std::set, std::array (of exactly its size), std::pair and
  // std::tuple (arrays of their size); std::map and std::unordered_map with string
  // keys; std::optional<T> (null is empty); Json; user types through JsonConverter
  // or FromJson. Anything else throws JsonError (WrongKind), an element or member
  // that does not convert naming its path ("[1]: \"x\" is not a number").
  template <class T>
  T As() const;

  // Appends to an array (a null value becomes one first).
  void PushBack(const Json& value) &;
  // Removes the member; false when this object has none of that name. Throws for a
  // value that is not an object.
  bool Erase(std::string_view name) &;
  // Removes the element, the later ones moving down; throws when out of range.
  void Erase(std::size_t index) &;

  JsonIterator begin() const;
  JsonIterator end() const;
  JsonItemRange Items() const;

  // Deep structural equality: objects with the same names and equal values, arrays of
  // the same length with equal elements, numbers equal by value across integer,
  // currency and double, strings by code units. A pair of containers met again while
  // they are being compared (an engine tree that contains itself) counts as equal there.
  friend bool operator==(const Json& a, const Json& b);
  // Writes Dump().
  friend std::ostream& operator<<(std::ostream& out, const Json& value);

  // RFC 6902: applies the operations (add, remove, replace, move, copy, test) in turn,
  // all or nothing: when one fails, this value is as it was and the JsonError names
  // the operation's index (operation 2 (remove /a): no member "a").
  void Patch(const Json& operations) &;
  // RFC 7396: members of the patch replace, null members remove, objects merge
  // deeply. A patch that is not an object replaces the value; an object patch on a
  // value that is not an object starts from an empty object.
  void MergePatch(const Json& patch) &;
  // An RFC 6902 patch that turns `from` into `to`. Pointers are UTF-8, so an object
  // with a member name that UTF-8 cannot spell (a lone surrogate) is replaced whole.
  // Nesting deeper than 1,024 levels throws JsonError (TooDeep).
  static Json Diff(const Json& from, const Json& to);

 private:
  friend struct face::TFaceAccess;
  friend class JsonSlot;

  template <class T>
  static std::int64_t CheckedInteger(T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) RefuseUnsigned(value);
    }
    return static_cast<std::int64_t>(value);
  }
  [[noreturn]] static void RefuseUnsigned(std::uint64_t value);
  static TJsonRef MakeInteger(std::int64_t value);

  void PutMember(std::string_view name, const Json& value);
  // Held, or a new null value for a null handle: what a container stores.
  TJsonRef Stored() const;

  // The primitive conversions behind As<T>.
  bool ToBool() const;
  std::int64_t ToSigned(std::int64_t min, std::int64_t max, const char* type) const;
  std::uint64_t ToUnsigned(std::uint64_t max, const char* type) const;
  double ToReal() const;
  std::string ToUtf8() const;
  std::u16string ToUtf16() const;
  // Throws JsonError (WrongKind) "<value> is not <what>".
  [[noreturn]] void WrongKind(const char* what) const;
  // Throws unless this is an array of `size` elements.
  void RequireElements(std::size_t size) const;

  TJsonRef Held;  // absent means null
};

// A value given to Json::Object or Json::Array: anything a Json is made from, or a
// braced list of such values, which is an array.
class JsonArg {
 public:
  template <class T>
  requires std::is_convertible_v<T&&, Json> JsonArg(T&& value) : Value(std::forward<T>(value)) {}
  JsonArg(std::initializer_list<JsonArg> elements) : Value(Json::Array(elements)) {}

 private:
  friend class Json;
  Json Value;
};

// What TryParse answers: the document, or the error that Parse would throw. It is
// true when the text read, and * and -> reach the document then.
struct JsonParseResult {
  std::optional<Json> Value;
  std::optional<JsonSyntaxError> Error;
  explicit operator bool() const noexcept { return Value.has_value(); }
  Json& operator*() { return *Value; }
  const Json& operator*() const { return *Value; }
  Json* operator->() { return &*Value; }
  const Json* operator->() const { return &*Value; }
};

// A member or element as a non-const operator[] gives it, for use within the
// expression that made it: it reads as the value there, and j["a"] = 1,
// j["a"]["b"] = 1, j["list"].PushBack(1), j["a"].Erase("x"), j["a"].Patch(p) and
// j["a"].MergePatch(p) store into the Json it came from. A slot kept past its
// expression (auto s = j["a"];) still reads as the value it stood for, but no
// change compiles through it (it would name a place in a Json that may be gone).
class JsonSlot : public Json {
 public:
  JsonSlot(const JsonSlot&) = delete;
  void operator=(const Json& value) &&;
  void operator=(const JsonSlot& value) && { std::move(*this) = static_cast<const Json&>(value); }

  JsonSlot operator[](std::string_view name) &&;
  JsonSlot operator[](std::size_t index) &&;
  Json operator[](std::string_view name) const& { return Json::operator[](name); }
  Json operator[](std::size_t index) const& { return Json::operator[](index); }
  void PushBack(const Json& value) &&;
  bool Erase(std::string_view name) &&;
  void Erase(std::size_t index) &&;
  void Patch(const Json& operations) &&;
  void MergePatch(const Json& patch) &&;

 private:
  friend class Json;
  JsonSlot(Json& root, JsonSlot* up, std::string_view name);
  JsonSlot(Json& root, JsonSlot* up, std::size_t index);
  // This slot's value as a container of `kind` that the whole chain owns (copied
  // where shared); null becomes one when `fromNull`, another kind throws.
  IJsonValue& Owned(TJsonValueKind kind, bool fromNull);
  // The container this slot's member or element lies in, owned along the chain.
  IJsonValue& Container();
  // Puts `value` at this slot's place and makes it the value this slot reads as.
  void Store(TJsonRef value);

  Json* Root;    // the Json the chain of slots starts from
  JsonSlot* Up;  // the slot this one is a member or element of; null for Root's own
  std::string Name;
  std::size_t Index = 0;
  bool IsElement = false;
};

struct JsonItem {
  std::string Name;
  Json Value;
};

// A forward iterator over the elements of an array or the member values of an
// object (in input order: as they were read or added). It holds the container as it was when the iteration
// began: a change to the Json during the loop gives that Json a copy, and the loop
// goes on over the value it started with. *it is valid until the iterator moves.
class JsonIterator {
 public:
  using value_type = Json;
  using difference_type = std::ptrdiff_t;
  using reference = const Json&;
  using pointer = const Json*;
  using iterator_category = std::forward_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;

  JsonIterator() = default;
  const Json& operator*() const noexcept;
  const Json* operator->() const noexcept;
  JsonIterator& operator++();
  JsonIterator operator++(int) {
    JsonIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const JsonIterator& a, const JsonIterator& b) noexcept { return a.Position == b.Position; }

 private:
  friend class Json;
  friend class JsonItemIterator;
  friend class JsonItemRange;
  JsonIterator(const TJsonRef& subject, bool atEnd);
  void Load();  // Current from the position
  const TJsonAvlEntry* Entry() const noexcept;

  TJsonRef Subject;  // the container, or absent for nothing to step through
  std::int32_t Position = 0;
  std::int32_t Count = 0;
  // An object's entries in input order, made once by begin() and shared, unchanged,
  // by the copies of the iterator.
  std::shared_ptr<const std::vector<const TJsonAvlEntry*>> Order;
  Json Current;                            // what * gives
};

// Items(): the members of an object as name and value, in input order:
//   for (const auto& [name, value] : j.Items()) ...
class JsonItemIterator {
 public:
  using value_type = JsonItem;
  using difference_type = std::ptrdiff_t;
  using reference = const JsonItem&;
  using pointer = const JsonItem*;
  using iterator_category = std::forward_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;

  JsonItemIterator() = default;
  const JsonItem& operator*() const noexcept;
  const JsonItem* operator->() const noexcept;
  JsonItemIterator& operator++();
  JsonItemIterator operator++(int) {
    JsonItemIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const JsonItemIterator& a, const JsonItemIterator& b) noexcept { return a.Walk == b.Walk; }

 private:
  friend class JsonItemRange;
  explicit JsonItemIterator(JsonIterator walk);
  void Load();
  JsonIterator Walk;
  JsonItem Current;
};

class JsonItemRange {
 public:
  JsonItemIterator begin() const;
  JsonItemIterator end() const;

 private:
  friend class Json;
  explicit JsonItemRange(TJsonRef subject) : Subject(std::move(subject)) {}
  TJsonRef Subject;  // an object, or anything else for no items
};

namespace detail {
// The name of an integer type in range errors.
template <class T>
constexpr const char* IntegerTypeName() {
  if constexpr (std::is_same_v<T, char>)
    return "char";
  else if constexpr (std::is_same_v<T, signed char>)
    return "signed char";
  else if constexpr (std::is_same_v<T, unsigned char>)
    return "unsigned char";
  else if constexpr (std::is_same_v<T, short>)
    return "short";
  else if constexpr (std::is_same_v<T, unsigned short>)
    return "unsigned short";
  else if constexpr (std::is_same_v<T, int>)
    return "int";
  else if constexpr (std::is_same_v<T, unsigned>)
    return "unsigned int";
  else if constexpr (std::is_same_v<T, long>)
    return "long";
  else if constexpr (std::is_same_v<T, unsigned long>)
    return "unsigned long";
  else if constexpr (std::is_same_v<T, long long>)
    return "long long";
  else if constexpr (std::is_same_v<T, unsigned long long>)
    return "unsigned long long";
  else if constexpr (std::is_same_v<T, char8_t>)
    return "char8_t";
  else if constexpr (std::is_same_v<T, char16_t>)
    return "char16_t";
  else if constexpr (std::is_same_v<T, char32_t>)
    return "char32_t";
  else if constexpr (std::is_same_v<T, wchar_t>)
    return "wchar_t";
  else
    return "integer";
}

// `step` in front of `path`: "items" and "[0].count" give "items[0].count".
std::string JoinPath(std::string_view step, const std::string& path);
std::string ElementStep(std::size_t index);  // "[2]"

// Runs `convert` and puts `step` in front of the path of a JsonError it throws, so
// that a failed element or member names its place.
template <class Convert>
auto ConvertAt(std::string_view step, Convert convert) {
  try {
    return convert();
  } catch (const JsonError& error) {
    throw JsonError(error.Code(), error.Detail(), JoinPath(step, error.Path()));
  }
}

template <class T, std::size_t... I>
T TupleAs(const Json& json, std::index_sequence<I...>) {
  return T{ConvertAt(ElementStep(I),
                     [&] { return json[I].template As<std::remove_cvref_t<std::tuple_element_t<I, T>>>(); })...};
}

// The member `name` of `json` into `into`, the name in front of a conversion's
// message (TRELLIS_JSON_TYPE's FromJson).
template <class T>
void ReadMember(const Json& json, std::string_view name, T& into) {
  const Json member = json[name];
  into = ConvertAt(name, [&] { return member.template As<T>(); });
}

// TRELLIS_JSON_ENUM's conversions: the name of a value, the value of a name.
std::string EnumNames(const char* const* names, std::size_t count);
[[noreturn]] void ThrowUnknownEnum(const Json& json, const char* type, const std::string& names);
[[noreturn]] void ThrowUnnamedEnum(long long value, const char* type);
template <class E, std::size_t N>
Json EnumToJson(E value, const std::pair<E, const char*> (&names)[N], const char* type) {
  for (const auto& [known, name] : names) {
    if (known == value) return Json(name);
  }
  ThrowUnnamedEnum(static_cast<long long>(value), type);
}
template <class E, std::size_t N>
E EnumFromJson(const Json& json, const std::pair<E, const char*> (&names)[N], const char* type) {
  const std::string text = json.As<std::string>();
  for (const auto& [known, name] : names) {
    if (text == name) return known;
  }
  const char* spelled[N];
  for (std::size_t at = 0; at < N; ++at) spelled[at] = names[at].second;
  ThrowUnknownEnum(json, type, EnumNames(spelled, N));
}
}  // namespace detail

template <class T>
T Json::As() const {
  using Traits = detail::TContainerTraits<T>;
  if constexpr (std::is_same_v<T, Json>) {
    return *this;
  } else if constexpr (detail::HasConverterFrom<T>) {
    T value{};
    JsonConverter<T>::FromJson(*this, value);
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return ToBool();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<T>(
        ToSigned(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::IntegerTypeName<T>()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(ToUnsigned(std::numeric_limits<T>::max(), detail::IntegerTypeName<T>()));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(ToReal());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ToUtf8();
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    return ToUtf16();
  } else if constexpr (Traits::Optional) {
    if (IsNull()) return T();
    return T(As<typename T::value_type>());
  } else if constexpr (Traits::Sequence) {
    if (!IsArray()) WrongKind("an array");
    T elements;
    std::size_t index = 0;
    for (const Json& element : *this) {
      elements.insert(elements.end(), detail::ConvertAt(detail::ElementStep(index++),
                                                        [&] { return element.template As<typename T::value_type>(); }));
    }
    return elements;
  } else if constexpr (Traits::Fixed) {
    RequireElements(std::tuple_size_v<T>);
    T elements{};
    for (std::size_t index = 0; index < elements.size(); ++index) {
      elements[index] = detail::ConvertAt(detail::ElementStep(index),
                                          [&] { return (*this)[index].template As<typename T::value_type>(); });
    }
    return elements;
  } else if constexpr (Traits::Tuple) {
    RequireElements(std::tuple_size_v<T>);
    return detail::TupleAs<T>(*this, std::make_index_sequence<std::tuple_size_v<T>>());
  } else if constexpr (Traits::Map) {
    if (!IsObject()) WrongKind("an object");
    T members;
    for (const JsonItem& item : Items()) {
      members.emplace(item.Name,
                      detail::ConvertAt(item.Name, [&] { return item.Value.template As<typename T::mapped_type>(); }));
    }
    return members;
  } else if constexpr (JsonReadable<T>) {
    T value{};
    FromJson(*this, value);
    return value;
  } else {
    static_assert(JsonReadable<T>, "As<T>: T has no conversion; declare FromJson(const Json&, T&) beside it");
  }
}

template <class T>
T Json::At(std::string_view path) const {
  const Json value = At(path);
  return detail::ConvertAt(path, [&] { return value.template As<T>(); });
}

template <class T>
T Json::Value(std::string_view name, const T& fallback) const {
  if (!IsObject()) WrongKind("an object");
  const std::optional<Json> member = Find(name);
  if (!member) return fallback;
  return detail::ConvertAt(name, [&] { return member->template As<T>(); });
}

template <class T>
T Json::Value(const JsonPointer& pointer, const T& fallback) const {
  if (!IsObject() && !IsArray()) WrongKind("an object or an array");
  const std::optional<Json> target = Find(pointer);
  if (!target) return fallback;
  return detail::ConvertAt(pointer.Text(), [&] { return target->template As<T>(); });
}

namespace literals {
// R"({"a": 1})"_json: standard JSON, as Json::Parse reads it.
inline Json operator""_json(const char* text, std::size_t size) { return Json::Parse(std::string_view(text, size)); }
}  // namespace literals

}  // namespace trellis

// Equal values hash equal: numbers by value whatever their kind, objects whatever
// their member order; the hash looks 64 levels deep at most.
namespace std {
template <>
struct hash<trellis::Json> {
  std::size_t operator()(const trellis::Json& value) const noexcept;
};
}  // namespace std

// TRELLIS_JSON_TYPE(Type, member...) writes ToJson and FromJson for a struct, beside
// it (use it in the struct's namespace): an object with one member per field, named
// as the field, in the order given; FromJson needs every member
// (no member "count"), and names the field in a conversion's message.
#define TRELLIS_JSON_TYPE(Type, ...)                               \
  inline void ToJson(::trellis::Json& json, const Type& value) {   \
    json = ::trellis::Json::Object();                              \
    TRELLIS_DETAIL_EACH(TRELLIS_DETAIL_PUT_MEMBER, __VA_ARGS__)    \
  }                                                                \
  inline void FromJson(const ::trellis::Json& json, Type& value) { \
    TRELLIS_DETAIL_EACH(TRELLIS_DETAIL_READ_MEMBER, __VA_ARGS__)   \
  }                                                                \
  static_assert(true, "")
#define TRELLIS_DETAIL_PUT_MEMBER(member) json[#member] = value.member;
#define TRELLIS_DETAIL_READ_MEMBER(member) ::trellis::detail::ReadMember(json, #member, value.member);

// TRELLIS_JSON_ENUM(Type, {Type::A, "a"}, ...) writes ToJson and FromJson for an
// enumeration, beside it: each value as its text. A text that names no value, or a
// value without a text, throws JsonError (WrongKind, OutOfRange).
#define TRELLIS_JSON_ENUM(Type, ...)                                   \
  inline void ToJson(::trellis::Json& json, const Type& value) {       \
    static const std::pair<Type, const char*> names[] = {__VA_ARGS__}; \
    json = ::trellis::detail::EnumToJson(value, names, #Type);         \
  }                                                                    \
  inline void FromJson(const ::trellis::Json& json, Type& value) {     \
    static const std::pair<Type, const char*> names[] = {__VA_ARGS__}; \
    value = ::trellis::detail::EnumFromJson(json, names, #Type);       \
  }                                                                    \
  static_assert(true, "")

// One macro call per argument, for up to 32 arguments.
#define TRELLIS_DETAIL_EACH(f, ...)                                                                               \
  TRELLIS_DETAIL_PICK(__VA_ARGS__, TRELLIS_DETAIL_EACH32, TRELLIS_DETAIL_EACH31, TRELLIS_DETAIL_EACH30,           \
                      TRELLIS_DETAIL_EACH29, TRELLIS_DETAIL_EACH28, TRELLIS_DETAIL_EACH27, TRELLIS_DETAIL_EACH26, \
                      TRELLIS_DETAIL_EACH25, TRELLIS_DETAIL_EACH24, TRELLIS_DETAIL_EACH23, TRELLIS_DETAIL_EACH22, \
                      TRELLIS_DETAIL_EACH21, TRELLIS_DETAIL_EACH20, TRELLIS_DETAIL_EACH19, TRELLIS_DETAIL_EACH18, \
                      TRELLIS_DETAIL_EACH17, TRELLIS_DETAIL_EACH16, TRELLIS_DETAIL_EACH15, TRELLIS_DETAIL_EACH14, \
                      TRELLIS_DETAIL_EACH13, TRELLIS_DETAIL_EACH12, TRELLIS_DETAIL_EACH11, TRELLIS_DETAIL_EACH10, \
                      TRELLIS_DETAIL_EACH9, TRELLIS_DETAIL_EACH8, TRELLIS_DETAIL_EACH7, TRELLIS_DETAIL_EACH6,     \
                      TRELLIS_DETAIL_EACH5, TRELLIS_DETAIL_EACH4, TRELLIS_DETAIL_EACH3, TRELLIS_DETAIL_EACH2,     \
                      TRELLIS_DETAIL_EACH1)                                                                       \
  (f, __VA_ARGS__)
#define TRELLIS_DETAIL_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, \
                            _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, name, ...)                     \
  name
#define TRELLIS_DETAIL_EACH1(f, a) f(a)
#define TRELLIS_DETAIL_EACH2(f, a, ...) f(a) TRELLIS_DETAIL_EACH1(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH3(f, a, ...) f(a) TRELLIS_DETAIL_EACH2(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH4(f, a, ...) f(a) TRELLIS_DETAIL_EACH3(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH5(f, a, ...) f(a) TRELLIS_DETAIL_EACH4(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH6(f, a, ...) f(a) TRELLIS_DETAIL_EACH5(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH7(f, a, ...) f(a) TRELLIS_DETAIL_EACH6(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH8(f, a, ...) f(a) TRELLIS_DETAIL_EACH7(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH9(f, a, ...) f(a) TRELLIS_DETAIL_EACH8(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH10(f, a, ...) f(a) TRELLIS_DETAIL_EACH9(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH11(f, a, ...) f(a) TRELLIS_DETAIL_EACH10(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH12(f, a, ...) f(a) TRELLIS_DETAIL_EACH11(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH13(f, a, ...) f(a) TRELLIS_DETAIL_EACH12(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH14(f, a, ...) f(a) TRELLIS_DETAIL_EACH13(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH15(f, a, ...) f(a) TRELLIS_DETAIL_EACH14(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH16(f, a, ...) f(a) TRELLIS_DETAIL_EACH15(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH17(f, a, ...) f(a) TRELLIS_DETAIL_EACH16(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH18(f, a, ...) f(a) TRELLIS_DETAIL_EACH17(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH19(f, a, ...) f(a) TRELLIS_DETAIL_EACH18(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH20(f, a, ...) f(a) TRELLIS_DETAIL_EACH19(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH21(f, a, ...) f(a) TRELLIS_DETAIL_EACH20(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH22(f, a, ...) f(a) TRELLIS_DETAIL_EACH21(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH23(f, a, ...) f(a) TRELLIS_DETAIL_EACH22(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH24(f, a, ...) f(a) TRELLIS_DETAIL_EACH23(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH25(f, a, ...) f(a) TRELLIS_DETAIL_EACH24(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH26(f, a, ...) f(a) TRELLIS_DETAIL_EACH25(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH27(f, a, ...) f(a) TRELLIS_DETAIL_EACH26(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH28(f, a, ...) f(a) TRELLIS_DETAIL_EACH27(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH29(f, a, ...) f(a) TRELLIS_DETAIL_EACH28(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH30(f, a, ...) f(a) TRELLIS_DETAIL_EACH29(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH31(f, a, ...) f(a) TRELLIS_DETAIL_EACH30(f, __VA_ARGS__)
#define TRELLIS_DETAIL_EACH32(f, a, ...) f(a) TRELLIS_DETAIL_EACH31(f, __VA_ARGS__)
