#include "imap/ops/moves.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/log_notation.h"
#include "imap/ops/flags.h"
#include "imap/ops/messages.h"
#include "imap/pool/pool.h"
#include "imap/session/exchange.h"

namespace pelory::imap {

namespace {

// EXPUNGE and FETCH answers of the move's commands concern a folder nobody lists from this session.
Take take_changes(codec::Decoded& d) {
  return std::holds_alternative<codec::Expunge>(d) || std::holds_alternative<codec::FetchItem>(d) ? Take::taken
                                                                                                  : Take::not_mine;
}

}  // namespace

core::Task<core::Status> move_message(Session& session, std::string folder, std::string dest, std::uint32_t uid) {
  auto selected = co_await select_folder(session, folder);
  if (!selected) co_return std::move(selected).error();

  const std::string uid_set = std::to_string(uid);
  codec::CommandBuilder move(session.next_tag());
  move.word("UID").word("MOVE").word(uid_set).quoted(dest);
  auto moved = co_await run_checked(session, "uid_move", std::move(move), take_changes);
  if (moved) co_return core::ok_status();

  // Not moved, for whatever reason (no MOVE extension, a refusal, a name the builder refused): copy, flag, expunge.
  codec::CommandBuilder copy(session.next_tag());
  copy.word("UID").word("COPY").word(uid_set).quoted(dest);
  auto copied = co_await run_checked(session, "uid_copy", std::move(copy), take_changes);
  if (!copied) co_return copied;

  // The copy already stands: the last two steps tidy the source folder, and only a command not written fails them.
  codec::CommandBuilder store(session.next_tag());
  store.word("UID").word("STORE").word(uid_set).word("+FLAGS (\\Deleted)");
  auto stored = co_await run_checked(session, "uid_store", std::move(store), take_changes, Accept::written);
  if (!stored) co_return stored;

  codec::CommandBuilder expunge(session.next_tag());
  expunge.word("UID").word("EXPUNGE").word(uid_set);
  auto expunged = co_await run_checked(session, "uid_expunge", std::move(expunge), take_changes, Accept::written);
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
