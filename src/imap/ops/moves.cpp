#include "imap/ops/moves.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/log_notation.h"
#include "imap/ops/flags.h"
#include "imap/ops/messages.h"
#include "imap/pool/pool.h"
#include "imap/session/step_error.h"

namespace pelory::imap {

namespace {

// EXPUNGE and FETCH answers of the move's commands concern a folder nobody lists from this session.
Take take_changes(codec::Decoded& d) {
  return std::holds_alternative<codec::Expunge>(d) || std::holds_alternative<codec::FetchItem>(d) ? Take::taken
                                                                                                  : Take::not_mine;
}

// "UID <verb> <uid> "dest"" run to its completion; OK or the reason it was not.
core::Task<core::Status> uid_to_folder(Session& session, std::string_view verb, const std::string& uid_set,
                                       const std::string& dest) {
  auto cmd = codec::CommandBuilder(session.next_tag()).word("UID").word(verb).word(uid_set).quoted(dest).build();
  if (!cmd) co_return std::move(cmd).error();
  DataSink sink = take_changes;
  auto reply = co_await session.run(std::move(cmd).value(), std::move(sink));
  if (!reply) co_return std::move(reply).error();
  if (auto refused = reply->refusal()) co_return *refused;
  co_return core::ok_status();
}

// Writes the command and reads its answers to the completion, examining neither status nor read errors: the
// fallback's last two steps tidy the source folder, and the copy already stands.
core::Task<core::Status> send_and_drain(Session& session, std::string_view step, codec::CommandBuilder builder) {
  auto cmd = builder.build();
  if (!cmd) co_return step_error(step, cmd.error());
  auto sent = co_await session.send(cmd.value());
  if (!sent) co_return step_error(step, sent.error());
  DataSink sink = take_changes;
  auto reply = co_await session.read_reply(cmd.value().tag, std::move(sink));
  (void)reply;
  co_return core::ok_status();
}

}  // namespace

core::Task<core::Status> move_message(Session& session, std::string folder, std::string dest, std::uint32_t uid) {
  auto selected = co_await select_folder(session, folder);
  if (!selected) co_return std::move(selected).error();

  const std::string uid_set = std::to_string(uid);
  auto moved = co_await uid_to_folder(session, "MOVE", uid_set, dest);
  if (moved) co_return core::ok_status();

  // Not moved, for whatever reason (no MOVE extension, a refusal, a name the builder refused): copy, flag, expunge.
  auto copied = co_await uid_to_folder(session, "COPY", uid_set, dest);
  if (!copied) co_return step_error("uid_copy", copied.error());

  codec::CommandBuilder store(session.next_tag());
  store.word("UID").word("STORE").word(uid_set).word("+FLAGS (\\Deleted)");
  auto stored = co_await send_and_drain(session, "uid_store", std::move(store));
  if (!stored) co_return stored;

  codec::CommandBuilder expunge(session.next_tag());
  expunge.word("UID").word("EXPUNGE").word(uid_set);
  auto expunged = co_await send_and_drain(session, "uid_expunge", std::move(expunge));
  if (!expunged) co_return expunged;
  co_return core::ok_status();
}

core::Task<core::Status> move_uid(ConnectionPool& pool, ImapConfig config, std::string folder, std::string dest,
                                  std::uint32_t uid) {
  if (log::enabled(log::kCommands, log::Level::Info))
    log::info(log::kCommands, "imap_move_uid → host={} from={} to={} uid={}", config.host, log::quote(folder),
              log::quote(dest), uid);
  SessionOperation<core::Unit> op = [folder, dest, uid](Session& s) { return move_message(s, folder, dest, uid); };
  auto st = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  if (!st) {
    log::error(log::kCommands, "imap_move_uid failed uid={}: {}", uid, st.error().display());
    co_return st;
  }
  log::info(log::kCommands, "imap_move_uid ok uid={}", uid);
  co_return st;
}

}  // namespace pelory::imap
