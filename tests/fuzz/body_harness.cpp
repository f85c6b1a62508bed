/*
 * Runs one raw message through the body parser and tests the result against itself: the JSON is
 * dumped and parsed again, then attachments are read back from the same raw bytes by their listed
 * index. check_body wraps these steps so that a throw also becomes a text.
 */
#include "body_harness.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "parser/body.h"

namespace pelory::parser::fuzzing {

namespace {

std::string check(std::string_view raw) {
  auto parsed = parse_message_body(7, raw);
  if (!parsed) return {};  // no message at all is the one allowed failure
  const MessageBody& body = parsed.value();
  if (body.html && body.html->size() > BodyLimits::max_html_bytes) return "html over its bound";
  // The strict handler makes dump throw on invalid UTF-8, which check_body turns into a failure
  // text.
  std::string text = message_body_json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  nlohmann::json back = nlohmann::json::parse(text, nullptr, false);
  if (back.is_discarded() || !back.is_object()) return "body JSON does not parse back as an object";
  for (const auto& a : body.attachments) {
    auto content = attachment_content(raw, a.index);
    if (!content) return "listed attachment " + std::to_string(a.index) + " cannot be read: " + content.error().display();
    if (content.value().size() != a.size)
      return "attachment " + std::to_string(a.index) + " listed with " + std::to_string(a.size) + " bytes, read " +
             std::to_string(content.value().size());
  }
  // With two attachments this asks for index 2, which must be refused.
  auto past = attachment_content(raw, static_cast<std::uint32_t>(body.attachments.size()));
  if (past) return "the index after the last attachment was accepted";
  return {};
}

}  // namespace

std::string check_body(std::string_view raw) {
  try {
    return check(raw);
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  } catch (...) {
    return "threw a non-exception";
  }
}

}  // namespace pelory::parser::fuzzing
