/*
 * Talks to the Resend HTTP API in three coroutines: sending a composed message, sending from a
 * template, and listing templates. Each builds its request with request(), which checks the key
 * and applies the settings, and has it sent by call(), which turns a transport failure or a status
 * outside 2xx into an error. Both sends go through post_email(), where a 2xx counts as sent even
 * if no id can be read, while the listing refuses a malformed answer. No state is kept between
 * calls.
 */
#include "smtp/resend.h"

#include <fmt/format.h>

#include "core/log.h"
#include "http/client.h"
#include "core/base64.h"
#include "smtp/message/message.h"
#include "core/log_notation.h"

namespace pelory::smtp {

namespace {


// The loop variable is unsigned on purpose: as a signed char, a UTF-8 byte from 0x80 up would be
// negative, fall below 0x20 and be refused. CR and LF, which would end a header line early, are
// among the bytes caught.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string status_text(long status) {
  std::string_view reason = http::reason_phrase(status);
  return fmt::format("{:03} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

core::Result<http::Request> request(const ResendSettings& s, std::string_view api_key, std::string method,
                                    std::string path) {
  // A key that would break the header line never reaches the wire, and is never shown.
  if (has_control(api_key)) return core::AppError::http("the API key holds a control character");
  http::Request req;
  req.method = std::move(method);
  req.url = s.origin + path;
  req.headers.push_back({"Authorization", fmt::format("Bearer {}", api_key)});
  req.https_only = true;
  req.ca_file = s.ca_file;
  req.connect_timeout = s.connect_timeout;
  req.total_timeout = s.total_timeout;
  return req;
}

// Steps common to the three calls: send, judge the status. The body of a success is the caller's to read.
core::Task<core::Result<http::Response>> call(http::Request req) {
  // Taken now because req is moved into fetch on the next line, while the error below still needs
  // the URL.
  std::string shown = http::url_for_text(req.url);
  auto r = co_await http::fetch(std::move(req));
  if (!r) {
    // The precise cause goes to the log only; the caller gets a general text with the URL.
    log::warn(log::kSmtpResend, "{}", r.error().display());
    co_return core::AppError::http(fmt::format("error sending request for url ({})", shown));
  }
  // The whole response body goes into the error, so the caller sees the API's own explanation. A
  // 3xx that gets this far is an error too.
  if (r.value().status < 200 || r.value().status > 299)
    co_return core::AppError::resend(fmt::format("{}: {}", status_text(r.value().status), r.value().body));
  co_return std::move(r).value();
}

core::AppError decoding_error() { return core::AppError::http("error decoding response body"); }

std::optional<std::string> answered_id(const std::string& body) {
  // With the last argument false, bad JSON gives a discarded value instead of an exception, and
  // is_object() is false for that value. Broken JSON, an array, a missing id and a numeric id
  // therefore all end as nullopt.
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("id");
  if (id == v.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

core::Task<core::Result<std::optional<std::string>>> post_email(http::Request req, std::string body) {
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = std::move(body);
  auto r = co_await call(std::move(req));
  if (!r) co_return std::move(r).error();
  // The API has accepted the message by now: an answer we cannot read is still a sent message.
  auto id = answered_id(r.value().body);
  // Only a warning: an error here would invite a retry, and the recipients would get the message
  // twice.
  if (!id) log::warn(log::kSmtpResend, "the API accepted the message but its answer could not be read");
  co_return id;
}

std::string dump(const nlohmann::ordered_json& j) {
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw out of
  // the calling coroutine. An indent of -1 keeps the output on one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

core::Result<nlohmann::ordered_json> resend_send_body(const OutgoingMessage& m) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // on the wire.
  nlohmann::ordered_json body;
  body["from"] = m.from;
  body["to"] = m.to;
  body["subject"] = m.subject;
  if (!m.cc.empty()) body["cc"] = m.cc;
  if (!m.bcc.empty()) body["bcc"] = m.bcc;
  if (m.html) body["html"] = *m.html;
  if (m.text) body["text"] = *m.text;
  if (m.reply_to) body["reply_to"] = *m.reply_to;
  if (!m.attachments.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& a : m.attachments) {
      nlohmann::ordered_json item;
      item["filename"] = a.filename;
      // Ready base64 is passed through as it is and wins over reading the attachment. Otherwise
      // the bytes are loaded and encoded, and the first failure ends the whole body, so no message
      // goes out with an attachment missing.
      if (a.data_base64) {
        item["content"] = *a.data_base64;
      } else {
        auto bytes = attachment_bytes(a);
        if (!bytes) return std::move(bytes).error();
        item["content"] = core::base64::encode(bytes.value());
      }
      if (a.content_type) item["content_type"] = *a.content_type;
      if (a.content_id) item["content_id"] = *a.content_id;
      list.push_back(std::move(item));
    }
    body["attachments"] = std::move(list);
  }
  return body;
}

// message is a reference while the other arguments are held by value, so the caller must keep it
// alive while the task runs.
core::Task<core::Result<std::optional<std::string>>> resend_deliver(std::string api_key,
                                                                    const OutgoingMessage& message,
                                                                    ResendSettings settings,
                                                                    std::optional<std::string> idempotency_key) {
  auto req = request(settings, api_key, "POST", "/emails");
  if (!req) co_return std::move(req).error();
  if (idempotency_key) {
    // A key that is given but empty is an error, not a request without the header: the caller
    // asked for protection against repeats and must not silently lose it.
    if (idempotency_key->empty() || has_control(*idempotency_key))
      co_return core::AppError::http("the idempotency key is empty or holds a control character");
    req.value().headers.push_back({"Idempotency-Key", *idempotency_key});
  }
  // Built after the key checks, so a bad key is reported before any attachment is read.
  auto body = resend_send_body(message);
  if (!body) co_return std::move(body).error();
  auto id = co_await post_email(std::move(req).value(), dump(body.value()));
  co_return id;
}

core::Task<core::Result<SendResult>> resend_send_template(std::string api_key, std::string template_id,
                                                          std::string from, std::vector<std::string> to,
                                                          nlohmann::json variables, ResendSettings settings) {
  // The check avoids building the quoted recipient list when the line would not be logged.
  if (log::enabled(log::kCommands, log::Level::Info))
    log::info(log::kCommands, "resend_send_template → template={} from={} to={}", template_id, from,
              log::quoted_list(to));
  // A placeholder that both branches below overwrite. Errors from building the request and from
  // posting it meet in id, so one block logs and returns them.
  core::Result<std::optional<std::string>> id = core::AppError::http("");
  auto req = request(settings, api_key, "POST", "/emails");
  if (!req) {
    id = std::move(req).error();
  } else {
    nlohmann::ordered_json body;
    body["from"] = from;
    body["to"] = to;
    body["template_id"] = template_id;
    body["variables"] = variables;
    id = co_await post_email(std::move(req).value(), dump(body));
  }
  if (!id) {
    log::error(log::kCommands, "resend_send_template failed: {}", id.error().display());
    co_return std::move(id).error();
  }
  SendResult result;
  result.message_id = std::move(id).value();
  log::info(log::kCommands, "resend_send_template ok: id={}", log::optional_quoted(result.message_id));
  co_return result;
}

core::Task<core::Result<std::vector<ResendTemplateSummary>>> resend_list_templates(std::string api_key,
                                                                                   ResendSettings settings) {
  auto req = request(settings, api_key, "GET", "/templates");
  if (!req) co_return std::move(req).error();
  auto r = co_await call(std::move(req).value());
  if (!r) co_return std::move(r).error();
  auto v = nlohmann::json::parse(r.value().body, nullptr, false);
  if (!v.is_object()) co_return decoding_error();
  auto data = v.find("data");
  if (data == v.end() || !data->is_array()) co_return decoding_error();
  std::vector<ResendTemplateSummary> out;
  for (const auto& item : *data) {
    // One bad entry fails the whole listing, so the caller never gets a list that is silently too
    // short.
    if (!item.is_object()) co_return decoding_error();
    auto id = item.find("id");
    auto name = item.find("name");
    auto subject = item.find("subject");
    if (id == item.end() || !id->is_string() || name == item.end() || !name->is_string())
      co_return decoding_error();
    ResendTemplateSummary s{id->get<std::string>(), name->get<std::string>(), std::nullopt};
    // A missing subject and a null one both mean none; any other value that is not a string is an
    // error.
    if (subject != item.end() && !subject->is_null()) {
      if (!subject->is_string()) co_return decoding_error();
      s.subject = subject->get<std::string>();
    }
    out.push_back(std::move(s));
  }
  co_return out;
}

nlohmann::ordered_json templates_json(const std::vector<ResendTemplateSummary>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& t : list) {
    nlohmann::ordered_json item;
    item["id"] = t.id;
    item["name"] = t.name;
    // Both arms are spelled as ordered_json so that ?: gives a JSON value either way.
    item["subject"] = t.subject ? nlohmann::ordered_json(*t.subject) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pelory::smtp
