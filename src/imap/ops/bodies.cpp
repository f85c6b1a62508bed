#include "imap/ops/bodies.h"

#include <memory>
#include <mutex>
#include <utility>
#include <optional>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/run_elsewhere.h"
#include "imap/ops/messages.h"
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

// A raw save's file as the message's literal streams into it. The reader may go on delivering a literal after its
// command has ended (a stop, a refusal): once closed, such bytes are dropped.
struct StreamedSave {
  std::mutex mutex;
  std::optional<core::AtomicFile> file;
  bool open = true;
  std::uint64_t literals = 0;
  std::optional<core::AppError> write_error;

  // The reader holds the save weakly: a dead session that lingers keeps no temp file alive.
  static codec::LiteralSink sink(const std::shared_ptr<StreamedSave>& save) {
    std::weak_ptr<StreamedSave> weak = save;
    return {.begin =
                [weak](std::uint64_t) {
                  auto self = weak.lock();
                  if (!self) return;
                  std::lock_guard lock(self->mutex);
                  if (!self->open) return;
                  // Of several message literals the last one wins, as when the message is held.
                  if (self->literals++ > 0 && !self->write_error)
                    if (auto st = self->file->restart(); !st) self->write_error = std::move(st).error();
                },
            .bytes =
                [weak](std::string_view bytes) {
                  auto self = weak.lock();
                  if (!self) return;
                  std::lock_guard lock(self->mutex);
                  if (!self->open || self->write_error) return;
                  if (auto st = self->file->write(bytes); !st) self->write_error = std::move(st).error();
                }};
  }
  // A fresh start, for the command on a connection (again, when the pool had to replace one).
  core::Status reopen() {
    std::lock_guard lock(mutex);
    open = true;
    write_error.reset();
    return std::exchange(literals, 0) > 0 ? file->restart() : core::ok_status();
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

// The session's literals stream to a save for as long as this lives.
class Diversion {
 public:
  Diversion(Session& session, const std::shared_ptr<StreamedSave>& save) : session_(session), save_(save) {
    if (save_) session_.divert_literals(StreamedSave::sink(save_));
  }
  ~Diversion() {
    if (!save_) return;
    session_.divert_literals(std::nullopt);
    save_->close();
  }
  Diversion(const Diversion&) = delete;
  Diversion& operator=(const Diversion&) = delete;

 private:
  Session& session_;
  std::shared_ptr<StreamedSave> save_;
};

// The UID FETCH of the whole message: its bytes, or, with a save, nothing once they are in its file.
core::Task<core::Result<std::string>> fetch_whole(Session& session, std::string folder, std::uint32_t uid,
                                                  std::shared_ptr<StreamedSave> save) {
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
  if (save)
    if (auto st = save->reopen(); !st) co_return std::move(st).error();
  std::optional<Diversion> diversion;
  diversion.emplace(session, save);
  auto sent = co_await session.send(cmd.value());
  if (!sent) co_return step_error(step, sent.error());
  auto reply = co_await session.read_reply(tag, std::move(sink));
  diversion.reset();
  if (!reply) co_return step_error(step, reply.error());
  if (reply->item_error) co_return step_error("fetch item", *reply->item_error);
  if (auto refused = reply->refusal()) co_return step_error(step, *refused);
  if (save) {
    if (save->write_error) co_return *save->write_error;
    // A message sent as a quoted string, or empty, was not a streamed literal.
    if (save->literals == 0 && bytes)
      if (auto st = save->file->write(*bytes); !st) co_return std::move(st).error();
    if (save->literals > 0 || bytes) co_return std::string();
  }
  if (!bytes) co_return core::AppError::imap(fmt::format("no body for UID {}", uid));
  co_return std::move(*bytes);
}

}  // namespace

core::Task<core::Result<std::string>> fetch_raw_message(Session& session, std::string folder, std::uint32_t uid) {
  auto r = co_await fetch_whole(session, std::move(folder), uid, nullptr);
  co_return r;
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
  auto save = std::make_shared<StreamedSave>();
  auto opening = [&dest_path] { return core::AtomicFile::open(dest_path); };
  auto file = co_await core::run_blocking(std::move(opening));
  if (!file) co_return std::move(file).error();
  save->file.emplace(std::move(file).value());
  SessionOperation<std::string> op = [folder, uid, save](Session& s) { return fetch_whole(s, folder, uid, save); };
  auto fetched = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  if (!fetched) co_return std::move(fetched).error();
  auto committing = [&save] { return save->file->commit(); };
  auto st = co_await core::run_blocking(std::move(committing));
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
  auto writing = [&dest_path, &content] { return core::write_file_atomically(dest_path, content.value()); };
  auto st = co_await core::run_blocking(std::move(writing));
  co_return st;
}

}  // namespace pelory::imap
