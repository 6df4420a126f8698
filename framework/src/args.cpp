/*
 * Turns JSON values from a call's payload into typed C++ arguments, or into an error text that
 * names what was found and what was expected. arg looks up the key in the payload and hands the
 * value to the Convert specialisation for the wanted type, which calls itself again for the
 * contents of vectors, maps and optionals. A failure inside passes outwards unchanged, and arg
 * wraps it with the key and the command. The templates are instantiated at the end for a fixed set
 * of types.
 */
#include "framework/args.h"
#include "framework/text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <limits>
#include <type_traits>

namespace framework {
namespace {

using json = nlohmann::json;

// Writes the shortest digits that read back as the same number, without an exponent, and adds ".0"
// to whole ones so they still look like floats: 3 gives "3.0". The longest finite double needs
// under 330 characters, so the buffer suffices.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// The reader's words for the value that did not convert.
std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + text::debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    default: return "value";
  }
}

// For a value of the wrong kind, such as a string where a number is due. invalid_value below is
// for the right kind out of range.
std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return "invalid value: " + unexpected(v) + ", expected " + std::string(expected);
}

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "integer";
}

// Accepts integers within T's range and never wraps or rounds. For u8, 300 gives "invalid value:
// integer `300`, expected u8", while 1.0 is an invalid type although it is whole.
template <class T>
Result<T> to_int(const json& v) {
  constexpr auto name = int_name<T>();
  // Tested first because is_number_integer is also true for unsigned values, and those above the
  // int64 maximum would not survive the signed path.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return err(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Negative values must go before the cast below, which would turn -1 into the largest
      // uint64.
      if (i < 0) return err(invalid_value(v, name));
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return err(invalid_value(v, name));
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return err(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  return err(invalid_type(v, name));
}

// Left undefined, so a type without a specialisation fails to compile rather than at run time.
template <class T>
struct Convert;

template <>
struct Convert<std::string> {
  static Result<std::string> from(const json& v) {
    if (!v.is_string()) return err(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Convert<bool> {
  static Result<bool> from(const json& v) {
    if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Convert<double> {
  // Integers are accepted too: 3 becomes 3.0. Beyond 2^53 they may be rounded to the nearest
  // double.
  static Result<double> from(const json& v) {
    if (!v.is_number()) return err(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct Convert<json> {
  static Result<json> from(const json& v) { return v; }
};

#define FRAMEWORK_INT_CONVERT(T) \
  template <>                    \
  struct Convert<T> {            \
    static Result<T> from(const json& v) { return to_int<T>(v); } \
  };
FRAMEWORK_INT_CONVERT(std::uint64_t)
FRAMEWORK_INT_CONVERT(std::uint32_t)
FRAMEWORK_INT_CONVERT(std::uint16_t)
FRAMEWORK_INT_CONVERT(std::uint8_t)
FRAMEWORK_INT_CONVERT(std::int64_t)
FRAMEWORK_INT_CONVERT(std::int32_t)
#undef FRAMEWORK_INT_CONVERT

template <class E>
struct Convert<std::vector<E>> {
  // The first element that fails ends the conversion with its own error, which does not say at
  // which position it stood. Null is not taken for an empty list.
  static Result<std::vector<E>> from(const json& v) {
    if (!v.is_array()) return err(invalid_type(v, "a sequence"));
    std::vector<E> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto x = Convert<E>::from(e);
      if (!x) return err(x.error());
      out.push_back(std::move(*x));
    }
    return out;
  }
};

template <class V>
struct Convert<std::map<std::string, V>> {
  // As with sequences, one bad value fails the whole map; the error does not name its key.
  static Result<std::map<std::string, V>> from(const json& v) {
    if (!v.is_object()) return err(invalid_type(v, "a map"));
    std::map<std::string, V> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto x = Convert<V>::from(it.value());
      if (!x) return err(x.error());
      out.insert_or_assign(it.key(), std::move(*x));
    }
    return out;
  }
};

template <class T>
struct Convert<std::optional<T>> {
  // Only null gives an empty optional. A value of the wrong type is still an error, not treated as
  // absent.
  static Result<std::optional<T>> from(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto x = Convert<T>::from(v);
    if (!x) return err(x.error());
    return std::optional<T>(std::move(*x));
  }
};

// Lets arg tell at compile time whether a missing key is allowed.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

template <class T>
Result<T> from_json_value(const nlohmann::json& value) {
  return Convert<T>::from(value);
}

// A missing key gives an empty optional for optional types and an error for the others. A null is
// passed to Convert, so it empties an optional but fails for a string.
template <class T>
Result<T> arg(const Payload& payload, std::string_view command, std::string_view key) {
  const auto* body = std::get_if<json>(&payload);
  // The payload holds raw bytes rather than JSON, so there are no keys to look up; this fails for
  // optional types too.
  if (!body)
    return err(invalid_args(key, command,
                            "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                " but the IPC call used a bytes payload"));
  const json* value = nullptr;
  // A JSON body that is not an object counts as having no keys.
  if (body->is_object()) {
    auto it = body->find(key);
    if (it != body->end()) value = &*it;
  }
  if (!value) {
    if constexpr (IsOptional<T>::value) return T{};
    return err(invalid_args(key, command,
                            "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto x = Convert<T>::from(*value);
  if (!x) return err(invalid_args(key, command, x.error()));
  return x;
}

// The definitions are in this source file, so other files can link only to the kinds listed here.
// Each line also provides the optional of its type; a new argument type needs a Convert and a line
// below.
#define FRAMEWORK_ARG_KIND(T)                                                                         \
  template Result<T> from_json_value<T>(const nlohmann::json&);                                       \
  template Result<T> arg<T>(const Payload&, std::string_view, std::string_view);                      \
  template Result<std::optional<T>> from_json_value<std::optional<T>>(const nlohmann::json&);         \
  template Result<std::optional<T>> arg<std::optional<T>>(const Payload&, std::string_view, std::string_view);

FRAMEWORK_ARG_KIND(std::string)
FRAMEWORK_ARG_KIND(bool)
FRAMEWORK_ARG_KIND(double)
FRAMEWORK_ARG_KIND(std::uint64_t)
FRAMEWORK_ARG_KIND(std::uint32_t)
FRAMEWORK_ARG_KIND(std::uint16_t)
FRAMEWORK_ARG_KIND(std::uint8_t)
FRAMEWORK_ARG_KIND(std::int64_t)
FRAMEWORK_ARG_KIND(std::int32_t)
FRAMEWORK_ARG_KIND(nlohmann::json)
FRAMEWORK_ARG_KIND(std::vector<std::uint8_t>)
FRAMEWORK_ARG_KIND(std::vector<std::uint64_t>)
FRAMEWORK_ARG_KIND(std::vector<std::string>)
FRAMEWORK_ARG_KIND(std::vector<nlohmann::json>)
using U32Map = std::map<std::string, std::uint32_t>;
// The alias is needed because the comma inside std::map<...> would split the macro's argument in
// two.
FRAMEWORK_ARG_KIND(U32Map)
#undef FRAMEWORK_ARG_KIND

}  // namespace framework
