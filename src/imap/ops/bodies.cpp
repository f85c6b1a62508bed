#include "imap/ops/bodies.h"

#include <optional>

#include <fmt/format.h>

#include "imap/ops/messages.h"
#include "imap/ops/saving.h"
#include "imap/pool/pool.h"
#include "imap/session/step_error.h"
#include "parser/body.h"

namespace pelory::imap {

static_assert(kMaxMessageBytes == parser::BodyLimits::max_message_bytes,
              "a whole-message fetch takes what the body parser takes");

namespace {

// The whole message in a FETCH answer: BODY[] (what BODY.PEEK[] is answered with) or RFC822. Nothing for NIL.
std::optional<std::string> whole_message(codec::FetchItem& item) {
  std::optional<std::string> out;
  for (codec::FetchSection& s : item.sections)
    if ((s.key == "BODY[]" || s.key == "RFC822") && s.bytes) out = std::move(*s.bytes);
  return out;
}

}  // namespace

core::Task<core::Result<std::string>> fetch_raw_message(Session& session, std::string folder, std::uint32_t uid) {
  auto selected = co_await select_folder(session, folder);
  if (!selected) co_return std::move(selected).error();

  constexpr std::string_view step = "uid_fetch";
  const std::string tag = session.next_tag();
  auto cmd = codec::CommandBuilder(tag).word("UID").word("FETCH").number(uid).word("BODY.PEEK[]").build();
  if (!cmd) co_return step_error(step, cmd.error());

  std::optional<std::string> bytes;
  // Other FETCH answers (a flag change made elsewhere) stay with the session's unsolicited data.
  DataSink sink = [&bytes](codec::Decoded& d) {
    auto* f = std::get_if<codec::FetchItem>(&d);
    if (!f) return Take::not_mine;
    auto message = whole_message(*f);
    if (!message) return Take::not_mine;
    bytes = std::move(message);
    return Take::taken;
  };
  auto sent = co_await session.send(cmd.value());
  if (!sent) co_return step_error(step, sent.error());
  auto reply = co_await session.read_reply(tag, std::move(sink));
  if (!reply) co_return step_error(step, reply.error());
  if (reply->item_error) co_return step_error("fetch item", *reply->item_error);
  if (auto refused = reply->refusal()) co_return step_error(step, *refused);
  if (!bytes) co_return core::AppError::imap(fmt::format("no body for UID {}", uid));
  co_return std::move(*bytes);
}

core::Task<core::Result<std::string>> fetch_raw(ConnectionPool& pool, ImapConfig config, std::string folder,
                                                std::uint32_t uid) {
  SessionOperation<std::string> op = [folder, uid](Session& s) { return fetch_raw_message(s, folder, uid); };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Result<parser::MessageBody>> fetch_message_body(ConnectionPool& pool, ImapConfig config,
                                                                 std::string folder, std::uint32_t uid) {
  auto raw = co_await fetch_raw(pool, std::move(config), std::move(folder), uid);
  if (!raw) co_return std::move(raw).error();
  co_return parser::parse_message_body(uid, raw.value());
}

core::Task<core::Result<std::string>> fetch_message_body_text(ConnectionPool& pool, ImapConfig config,
                                                             std::string folder, std::uint32_t uid) {
  auto raw = co_await fetch_raw(pool, std::move(config), std::move(folder), uid);
  if (!raw) co_return std::move(raw).error();
  co_return parser::message_body_json_text(uid, raw.value());
}

core::Task<core::Status> save_raw_message(ConnectionPool& pool, ImapConfig config, std::string folder,
                                          std::uint32_t uid, std::string dest_path) {
  auto raw = co_await fetch_raw(pool, std::move(config), std::move(folder), uid);
  if (!raw) co_return std::move(raw).error();
  auto st = co_await write_file_off_thread(std::move(dest_path), std::move(raw).value());
  co_return st;
}

core::Task<core::Status> save_attachment(ConnectionPool& pool, ImapConfig config, std::string folder,
                                         std::uint32_t uid, std::uint32_t index, std::string dest_path) {
  auto raw = co_await fetch_raw(pool, std::move(config), std::move(folder), uid);
  if (!raw) co_return std::move(raw).error();
  auto content = parser::attachment_content(raw.value(), index);
  if (!content) co_return std::move(content).error();
  // The message is not needed any more; only the attachment's copy travels on.
  raw = std::string();
  auto st = co_await write_file_off_thread(std::move(dest_path), std::move(content).value());
  co_return st;
}

}  // namespace pelory::imap
