/*
 * Words the causes of JSON decoding failures: throw_invalid_type joins what describe_json says of
 * the value with the expected type, for which int_type_name supplies the integer names.
 */
#include "core/json_decode.h"

namespace pelory::core {

std::string describe_json(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Kept apart from the signed case, as values above the int64 maximum would not fit there.
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    // dump() gives the short form, "1.5" where std::to_string would give "1.500000".
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() adds the quotes and escapes, and throws on invalid UTF-8.
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

void throw_invalid_type(const nlohmann::json& v, std::string_view expected) {
  throw DecodeError("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

const char* int_type_name(bool is_signed, int bits) {
  switch (bits) {
    case 8: return is_signed ? "i8" : "u8";
    case 16: return is_signed ? "i16" : "u16";
    case 32: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

}  // namespace pelory::core
