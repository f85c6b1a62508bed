#pragma once
// The two shapes every outgoing record is read from: an object walked member by member (unknown keys skipped,
// required keys checked afterwards in declaration order) and an array of the values in declaration order.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_decode.h"

namespace pelory::core::detail {

struct FieldRule {
  std::string_view key;
  bool required_in_object;  // absent key: "missing field `key`"
  bool required_in_array;   // array too short to hold it: "invalid length …"
};

// Calls take(index, value) for each member or element that fills a field, in the order they occur, then applies
// the presence rules. `record` is the record's name ("OutgoingMessage"); the object's and array's type errors
// name it as "struct {record}".
template <std::size_t N, class Take>
void read_record(const nlohmann::json& v, std::string_view record, const std::array<FieldRule, N>& fields,
                 Take&& take) {
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (it.key() == fields[i].key) {
          take(i, it.value());
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && fields[i].required_in_object)
        throw core::DecodeError(fmt::format("missing field `{}`", fields[i].key));
    return;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i < v.size()) {
        take(i, v[i]);
      } else if (fields[i].required_in_array) {
        throw core::DecodeError(fmt::format("invalid length {}, expected struct {} with {} elements", i, record, N));
      }
    }
    if (v.size() > N)
      throw core::DecodeError(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return;
  }
  throw_invalid_type(v, fmt::format("struct {}", record));
}

}  // namespace pelory::core::detail
