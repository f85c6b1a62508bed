#include "summary_harness.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "parser/summary.h"

namespace pelory::parser::fuzzing {

std::string check_summary(std::string_view block) {
  std::string text;
  try {
    text = summary_json_from_block(block);
  } catch (const std::exception& e) {
    return std::string("summary threw: ") + e.what();
  } catch (...) {
    return "summary threw a non-exception";
  }
  // Strict parse: invalid UTF-8 in the text would throw here as well.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return "summary is not JSON: " + text.substr(0, 200);
  if (!parsed.is_object()) return "summary is not a JSON object";
  return {};
}

}  // namespace pelory::parser::fuzzing
