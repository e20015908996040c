// trellis::Json, a value handle over the engine for C++ callers, in UTF-8: parse and
// dump, build from C++ values, read with [] and At, convert with As<T>, compare
// deeply, iterate, and the JSON Pointer, Patch and Merge Patch standards.
//
// Ownership: a Json holds one counted reference to an engine value, so copying a
// Json shares the value and a change made through one copy shows through all:
//   Json a = Json::Object(); Json b = a; b["x"] = 1;   // a["x"] is 1 as well
// Clone() makes an independent deep copy. Assigning to a Json variable rebinds that
// variable only; assigning to a member or element (j["x"] = 1, j[0] = 1) changes the
// container, which every copy of it sees. A null Json holds nothing: when [] or
// PushBack turns it into an object or array, only that handle (or the member or
// element it came from) gets the new container. Json(TJsonRef) and Ref() pass values
// to and from the engine's own interface, sharing them the same way.
//
// Text is UTF-8 everywhere (std::u16string is accepted and given as well). Errors
// throw JsonError, whose message names what was asked ("no member b in a"); a text
// that does not read throws JsonParseError with its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "trellis/model/JsonValueIntf.h"
#include "trellis/reading/ReadJson.h"
#include "trellis/writing/StandardJson.h"

namespace trellis {

class TJsonEnumerator;
class Json;
struct JsonParseResult;
class JsonSlot;
class JsonArg;
namespace face {
struct TFaceAccess;
}

// What a value holds. Numbers come in three kinds: the reader gives Integer for
// integers, Currency for up to four decimals and Double otherwise.
enum class JsonKind : std::uint8_t { Null, Boolean, Double, Currency, Integer, Object, Array, String, Method };

// How Parse reads: the engine's read options (ReadJson.h). Lenient, the default,
// accepts the engine's relaxed syntax (comments, single quotes, bare words, trailing
// commas); Strict refuses bare words and unquoted names; Standard reads exactly
// RFC 8259 JSON, its numbers as integers and doubles.
using JsonParseOptions = TJsonReadOptions;

// How Dump writes: the fields of the engine's standard JSON output options
// (TJsonWriteOptions, StandardJson.h), except that Indent defaults to 0 here, so Dump()
// and Dump({.Ascii = true}) both write the compact text and only {.Indent = 2} indents.
struct JsonDumpOptions {
  std::int32_t Indent = 0;  // spaces per level; 0 (or less) writes the compact text
  TJsonLineBreak LineBreak = lbLf;
  TJsonMemberOrder Members = moTable;
  bool Ascii = false;  // escape every unit outside printable ASCII
};

// Every error of the face: a missing member or element, a wrong kind, a number out of
// range, a bad pointer or patch. The message names what was asked.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not read. Line and Column count from 1 (columns in characters),
// Offset is the byte offset of the offending character in the text given to Parse;
// what() reads "1:9: member separator expected".
class JsonParseError : public JsonError {
 public:
  JsonParseError(TJsonParseError code, std::size_t line, std::size_t column, std::size_t offset);
  TJsonParseError Code() const noexcept { return ErrorCode; }
  std::size_t Line() const noexcept { return ErrorLine; }
  std::size_t Column() const noexcept { return ErrorColumn; }
  std::size_t Offset() const noexcept { return ErrorOffset; }

 private:
  TJsonParseError ErrorCode;
  std::size_t ErrorLine;
  std::size_t ErrorColumn;
  std::size_t ErrorOffset;
};

// A user type converts when ToJson(Json&, const T&) or FromJson(const Json&, T&) is
// found by argument-dependent lookup (declare them beside the type).
template <class T>
concept JsonWritable = requires(Json& json, const T& value) {
  ToJson(json, value);
};
template <class T>
concept JsonReadable = std::is_default_constructible_v<T> && requires(const Json& json, T& value) {
  FromJson(json, value);
};

namespace detail {
// What the face's iterators declare for the standard library: single-pass readers.
template <class Value>
struct TInputIterator {
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;
};
}  // namespace detail

// Range-based for over the elements of an array or the member values of an object
// (in member order); any other value has nothing to step through. The range holds
// the container; it must not gain or lose members or elements during the loop.
class JsonIterator : public detail::TInputIterator<Json> {
 public:
  Json operator*() const;
  JsonIterator& operator++();
  bool operator==(std::default_sentinel_t) const noexcept;

 private:
  friend class Json;
  friend class JsonItemRange;
  explicit JsonIterator(const TJsonRef& subject);
  TJsonRef Subject;
  std::int32_t Index = 0;
  std::shared_ptr<TJsonEnumerator> Members;  // objects only
  bool MembersLeft = false;
};

// Items(): the members of an object as name and value, in member order:
//   for (auto [name, value] : j.Items()) ...
struct JsonItem;
class JsonItemRange {
 public:
  class TIterator : public detail::TInputIterator<JsonItem> {
   public:
    JsonItem operator*() const;
    TIterator& operator++() {
      ++Walk;
      return *this;
    }
    bool operator==(std::default_sentinel_t end) const noexcept { return Walk == end; }

   private:
    friend class JsonItemRange;
    explicit TIterator(JsonIterator walk) : Walk(std::move(walk)) {}
    JsonIterator Walk;
  };
  TIterator begin() const;
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  friend class Json;
  explicit JsonItemRange(TJsonRef subject) : Subject(std::move(subject)) {}
  TJsonRef Subject;  // an object, or anything else for no items
};

class Json {
 public:
  // Null.
  Json() noexcept = default;
  Json(std::nullptr_t) noexcept {}
  Json(bool value);
  // Every integer type; an unsigned value above 2^63 - 1 is kept as a double, as the
  // reader keeps integer tokens outside the 64-bit range.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Json(T value)
      : Held(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t) ||
                     static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(INT64_MAX)
                 ? MakeInteger(static_cast<std::int64_t>(value))
                 : MakeDouble(static_cast<double>(value))) {}
  Json(double value);
  Json(float value) : Json(static_cast<double>(value)) {}
  // Strings: UTF-8 (ill-formed bytes become U+FFFD) or UTF-16.
  Json(const char* text);
  Json(std::string_view text);
  Json(const std::string& text) : Json(std::string_view(text)) {}
  Json(std::u16string_view text);
  Json(const char16_t* text) : Json(std::u16string_view(text)) {}
  Json(const std::u16string& text) : Json(std::u16string_view(text)) {}
  // Containers and optionals of convertible values; an empty optional is null.
  template <class T>
  requires std::is_convertible_v<const T&, Json> Json(const std::vector<T>& elements) : Json(Array()) {
    for (const T& element : elements) PushBack(element);
  }
  template <class T, class Less>
  requires std::is_convertible_v<const T&, Json> Json(const std::map<std::string, T, Less>& members) : Json(Object()) {
    for (const auto& [name, value] : members) PutMember(name, value);
  }
  template <class T>
  requires std::is_convertible_v<const T&, Json> Json(const std::optional<T>& value) {
    if (value) *this = Json(*value);
  }
  // A user type, through its ToJson.
  template <JsonWritable T>
  Json(const T& value) {
    ToJson(*this, value);
  }
  // An engine value, shared (an absent one is null).
  explicit Json(TJsonRef value) noexcept : Held(std::move(value)) {}

  // Object({{"a", 1}, {"b", "x"}}): a later member of the same name replaces an
  // earlier one. Array({1, "x"}). Inside either, a braced list of values is an array:
  // Object({{"a", {1, 2}}}) is {"a":[1,2]} and Array({1, {2}}) is [1,[2]]; an object
  // inside is always written Json::Object(...). Json itself takes no braced list, so
  // Json{5} is 5.
  static Json Object(std::initializer_list<std::pair<std::string_view, JsonArg>> members = {});
  static Json Array(std::initializer_list<JsonArg> elements = {});

  // Reads one document; throws JsonParseError. A leading UTF-8 byte-order mark is skipped.
  static Json Parse(std::string_view text, const JsonParseOptions& options = {});
  // The same without throwing: the document, or the error that Parse would throw.
  static JsonParseResult TryParse(std::string_view text, const JsonParseOptions& options = {});
  // UTF-8 standard JSON text with lossless numbers (see StandardJson.h); an infinity
  // or NaN, which standard JSON cannot hold, throws JsonError naming its path.
  std::string Dump(const JsonDumpOptions& options = {}) const;

  // The engine value; a null Json gives a new null value.
  TJsonRef Ref() const;
  // An independent deep copy (a member or element that leads back into the value
  // being copied, in a tree that contains itself, is copied as null).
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

  // A member or element to read or to assign to. A missing member is added as null;
  // an index at or past the end appends nulls up to it; a null value becomes an
  // object or array first. Any other kind throws JsonError.
  JsonSlot operator[](std::string_view name);
  JsonSlot operator[](std::size_t index);
  // Read only: a missing member or element, or a value of another kind, throws JsonError.
  Json operator[](std::string_view name) const;
  Json operator[](std::size_t index) const;
  // A path of member names and indexes, "a.b", "list[2].name", "[0]": steps are split
  // at every "." and "[", so a name holding either is reached with [] or AtPointer.
  // The empty path is the value itself. Throws JsonError naming the step and where it
  // was looked for ("no member b in a").
  Json At(std::string_view path) const;
  Json At(std::size_t index) const;
  // RFC 6901: "/a/0", with ~1 for "/" and ~0 for "~"; "" is the value itself.
  // A missing target or a malformed pointer throws JsonError.
  Json AtPointer(std::string_view pointer) const;

  // The member as T, or `fallback` when this is not an object or has no such member.
  // A member that is there but does not convert throws, as As<T> does.
  template <class T>
  T Value(std::string_view name, const T& fallback) const {
    const std::optional<Json> member = Find(name);
    return member ? member->As<T>() : fallback;
  }
  std::string Value(std::string_view name, const char* fallback) const { return Value<std::string>(name, fallback); }

  // Conversion: bool; every integer type (a double or currency amount converts when
  // it is whole; out of range throws "2199023255552 is out of range for int");
  // double and float (from any number); std::string (UTF-8) and std::u16string;
  // std::vector<T>, std::map<std::string, T>, std::optional<T> (null is empty); Json;
  // user types through FromJson. A value of another kind throws JsonError.
  template <class T>
  T As() const;

  // Appends to an array (a null value becomes one first).
  void PushBack(const Json& value);
  // Removes the member; false when this object has none of that name. Throws for a
  // value that is not an object.
  bool Erase(std::string_view name);
  // Removes the element, the later ones moving down; throws when out of range.
  void Erase(std::size_t index);

  JsonIterator begin() const { return JsonIterator(Held); }
  std::default_sentinel_t end() const noexcept { return {}; }
  JsonItemRange Items() const { return JsonItemRange(Held); }

  // Deep structural equality: objects with the same names and equal values, arrays of
  // the same length with equal elements, numbers equal by value across integer,
  // currency and double, strings by code units. A pair of containers met again while
  // they are being compared (a tree that contains itself) counts as equal there.
  friend bool operator==(const Json& a, const Json& b);

  // RFC 6902: applies the operations (add, remove, replace, move, copy, test) in turn.
  // All or nothing: they are applied to a copy, which this handle takes when every one
  // succeeded (other handles of the old value keep it as it was); when one fails,
  // nothing changes and the JsonError names the operation's index ("operation 2
  // (remove /a): no member a"). Values are copied from the patch, never shared.
  void Patch(const Json& operations);
  // RFC 7396, in place: members of the patch replace, null members remove, objects
  // merge deeply. Values are copied from the patch, never shared with it. A patch
  // that is not an object, or an object patch on a value that is not one, gives this
  // handle a new value (a slot stores it in its container).
  void MergePatch(const Json& patch);
  // An RFC 6902 patch that turns `from` into `to`. Pointers are UTF-8, so an object
  // with a member name that UTF-8 cannot spell (a lone surrogate) is replaced whole.
  static Json Diff(const Json& from, const Json& to);

 protected:
  friend struct face::TFaceAccess;
  // One member or element, for a value held by the engine; empty when missing.
  std::optional<Json> Find(std::string_view name) const;
  std::optional<Json> Find(std::size_t index) const;
  // The slot of a member or element of this value, making this value a container
  // first when it is null (through `self` when this is itself a slot).
  JsonSlot MemberSlot(std::string_view name, JsonSlot* self);
  JsonSlot ElementSlot(std::size_t index, JsonSlot* self);
  void Append(const Json& value, JsonSlot* self);
  // This value as a container of `kind`, made from null when needed.
  void Promote(JsonKind kind, JsonSlot* self);
  void PutMember(std::string_view name, const Json& value);
  // Held, or a new null value for a null handle: what a container stores.
  TJsonRef Stored() const;

  static TJsonRef MakeInteger(std::int64_t value);
  static TJsonRef MakeDouble(double value);

  // The primitive conversions behind As<T>.
  bool ToBool() const;
  std::int64_t ToSigned(std::int64_t min, std::int64_t max, const char* type) const;
  std::uint64_t ToUnsigned(std::uint64_t max, const char* type) const;
  double ToReal() const;
  std::string ToUtf8() const;
  std::u16string ToUtf16() const;
  // Throws JsonError "<value> is not <what>".
  [[noreturn]] void WrongKind(const char* what) const;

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
  std::optional<JsonParseError> Error;
  explicit operator bool() const noexcept { return Value.has_value(); }
  Json& operator*() { return *Value; }
  const Json& operator*() const { return *Value; }
  Json* operator->() { return &*Value; }
  const Json* operator->() const { return &*Value; }
};

// A member or element as a non-const operator[] gives it: reads as the Json of the
// value there, and assigning to it stores into the container (j["a"] = 1). It holds
// the container, so it stays usable after the expression that made it.
class JsonSlot : public Json {
 public:
  JsonSlot(const JsonSlot&) = default;
  JsonSlot& operator=(const JsonSlot& value) { return *this = static_cast<const Json&>(value); }
  JsonSlot& operator=(const Json& value);

  using Json::operator[];
  JsonSlot operator[](std::string_view name) { return MemberSlot(name, this); }
  JsonSlot operator[](std::size_t index) { return ElementSlot(index, this); }
  void PushBack(const Json& value) { Append(value, this); }
  // As Json's, and the result is stored in the container as well.
  void Patch(const Json& operations) {
    Json::Patch(operations);
    Store(Stored());
  }
  void MergePatch(const Json& patch) {
    Json::MergePatch(patch);
    Store(Stored());
  }

 private:
  friend class Json;
  JsonSlot(TJsonRef value, TJsonRef container, std::string_view name, std::int32_t index)
      : Json(std::move(value)), Container(std::move(container)), Name(name), Index(index) {}
  // Puts `value` into the container at this slot and makes it this handle's value.
  void Store(TJsonRef value);

  TJsonRef Container;
  std::string Name;         // the member's name, when Index is -1
  std::int32_t Index = -1;  // the element's index
};

struct JsonItem {
  std::string Name;
  Json Value;
};

namespace detail {
template <class T>
struct TIsVector : std::false_type {};
template <class T, class A>
struct TIsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct TIsStringMap : std::false_type {};
template <class T, class Less, class A>
struct TIsStringMap<std::map<std::string, T, Less, A>> : std::true_type {};
template <class T>
struct TIsOptional : std::false_type {};
template <class T>
struct TIsOptional<std::optional<T>> : std::true_type {};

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

// Runs `convert` and prefixes the message of a JsonError it throws with `where`
// ("[2]: ..."), so that a failed element or member names its place.
template <class Convert>
auto ConvertAt(const std::string& where, Convert convert) {
  try {
    return convert();
  } catch (const JsonError& error) {
    throw JsonError(where + ": " + error.what());
  }
}
}  // namespace detail

template <class T>
T Json::As() const {
  if constexpr (std::is_same_v<T, Json>) {
    return *this;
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
  } else if constexpr (detail::TIsOptional<T>::value) {
    if (IsNull()) return T();
    return T(As<typename T::value_type>());
  } else if constexpr (detail::TIsVector<T>::value) {
    if (!IsArray()) WrongKind("an array");
    T elements;
    elements.reserve(Size());
    std::size_t index = 0;
    for (const Json element : *this) {
      elements.push_back(detail::ConvertAt("[" + std::to_string(index++) + "]",
                                           [&] { return element.template As<typename T::value_type>(); }));
    }
    return elements;
  } else if constexpr (detail::TIsStringMap<T>::value) {
    if (!IsObject()) WrongKind("an object");
    T members;
    for (const JsonItem item : Items()) {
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

}  // namespace trellis
