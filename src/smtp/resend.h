#pragma once
// Sending through the Resend e-mail API over HTTPS. Every call makes its own request; nothing is shared.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/async.h"
#include "core/result.h"
#include "smtp/message/records.h"

namespace pelory::smtp {

struct ResendSettings {
  std::string origin = PELORY_RESEND_ORIGIN;  // "https://host[:port]", no trailing slash
  std::string ca_file;                        // a PEM trusted besides the system's roots (tests only)
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(120);
};

struct ResendTemplateSummary {
  std::string id;
  std::string name;
  std::optional<std::string> subject;
};

// The send request body: from, to, subject always; cc, bcc, attachments when not empty; html, text, reply_to
// when present. Attachments given by path are read whole (Io error when they cannot be).
core::Result<nlohmann::ordered_json> resend_send_body(const OutgoingMessage& message);

// Posts the message: the API's id, none when a success's answer cannot be read. With an idempotency key the
// request carries it as Idempotency-Key, so the API takes a repeated request for the same message only once.
core::Task<core::Result<std::optional<std::string>>> resend_deliver(std::string api_key,
                                                                    const OutgoingMessage& message,
                                                                    ResendSettings settings = {},
                                                                    std::optional<std::string> idempotency_key = {});

core::Task<core::Result<SendResult>> resend_send_template(std::string api_key, std::string template_id,
                                                          std::string from, std::vector<std::string> to,
                                                          nlohmann::json variables, ResendSettings settings = {});

core::Task<core::Result<std::vector<ResendTemplateSummary>>> resend_list_templates(std::string api_key,
                                                                                   ResendSettings settings = {});

// [{"id", "name", "subject"}] in that key order, subject null when there is none.
nlohmann::ordered_json templates_json(const std::vector<ResendTemplateSummary>& list);

}  // namespace pelory::smtp
