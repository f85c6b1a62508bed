#pragma once
// Strict decoding of JSON values into C++ types, with causes worded the way the page has always seen them
// ("invalid type: integer `5`, expected a string"). Failures throw DecodeError; callers turn it into text.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelory::core {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "integer `5`", "string \"x\"", "null", "map" …: how a value is named in a cause.
std::string describe_json(const nlohmann::json& v);
[[noreturn]] void throw_invalid_type(const nlohmann::json& v, std::string_view expected);

template <class T, class = void>
struct Decoder;  // specialise for records: static T decode(const nlohmann::json&)

template <class T>
T decode(const nlohmann::json& v) {
  return Decoder<T>::decode(v);
}

template <>
struct Decoder<std::string> {
  static std::string decode(const nlohmann::json& v) {
    if (!v.is_string()) throw_invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static bool decode(const nlohmann::json& v) {
    if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};

template <>
struct Decoder<nlohmann::json> {
  static nlohmann::json decode(const nlohmann::json& v) { return v; }
};

template <>
struct Decoder<double> {
  static double decode(const nlohmann::json& v) {
    if (!v.is_number()) throw_invalid_type(v, "f64");
    return v.get<double>();
  }
};

const char* int_type_name(bool is_signed, int bits);

template <class Int>
struct Decoder<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static Int decode(const nlohmann::json& v) {
    const char* name = int_type_name(std::is_signed_v<Int>, int(sizeof(Int) * 8));
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > std::uint64_t(std::numeric_limits<Int>::max()))
        throw DecodeError("invalid value: integer `" + std::to_string(u) + "`, expected " + name);
      return Int(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<Int>) {
        if (s < 0) throw DecodeError("invalid value: integer `" + std::to_string(s) + "`, expected " + name);
        if (std::uint64_t(s) > std::uint64_t(std::numeric_limits<Int>::max()))
          throw DecodeError("invalid value: integer `" + std::to_string(s) + "`, expected " + name);
      } else {
        if (s < std::int64_t(std::numeric_limits<Int>::min()) || s > std::int64_t(std::numeric_limits<Int>::max()))
          throw DecodeError("invalid value: integer `" + std::to_string(s) + "`, expected " + name);
      }
      return Int(s);
    }
    throw_invalid_type(v, name);
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::vector<T> decode(const nlohmann::json& v) {
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(Decoder<T>::decode(item));
    return out;
  }
};

// null reads as absent.
template <class T>
struct Decoder<std::optional<T>> {
  static std::optional<T> decode(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return Decoder<T>::decode(v);
  }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Record fields: a missing required field is "missing field `name`"; a missing or null optional one is absent.
template <class T>
T field(const nlohmann::json& obj, const char* name) {
  if (!obj.is_object()) throw_invalid_type(obj, "a map");
  auto it = obj.find(name);
  if (it == obj.end()) {
    if constexpr (is_optional_v<T>)
      return std::nullopt;
    else
      throw DecodeError(std::string("missing field `") + name + "`");
  }
  return Decoder<T>::decode(*it);
}

}  // namespace pelory::core
