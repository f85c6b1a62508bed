/*
 * Changes message flags by UID: a mode and a flag list become one STORE query, the UIDs become
 * compact sets, and one command per set goes out on the account's pooled session. The logged entry
 * points for one UID and for many both lead into store_flags, which does the checks that need no
 * connection before it asks the pool for one. Each run selects the folder first, because UIDs mean
 * something only within the selected mailbox. The JSON decoder at the end turns the page's mode
 * text into the enum used throughout.
 */
#include "imap/ops/flags.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/log.h"
#include "core/log_notation.h"
#include "imap/ops/messages.h"
#include "imap/pool/pool.h"
#include "imap/session/exchange.h"
#include "imap/session/step_error.h"

namespace pelory::imap {

namespace {

// Indexed by the enum's value in both directions, so the order must stay that of FlagMode:
// "remove" is at 1 and FlagMode::Remove is 1.
constexpr std::array<std::string_view, 3> kModeTexts{"add", "remove", "replace"};

// The match is exact and case-sensitive, so "Add" throws just as an unknown word does.
FlagMode mode_from_text(const std::string& text) {
  for (std::size_t i = 0; i < kModeTexts.size(); ++i)
    if (text == kModeTexts[i]) return FlagMode(i);
  throw core::DecodeError(fmt::format("unknown variant `{}`, expected one of `add`, `remove`, `replace`", text));
}

}  // namespace

std::string_view flag_mode_json_text(FlagMode mode) { return kModeTexts[std::size_t(mode)]; }

std::string_view flag_mode_display_name(FlagMode mode) {
  switch (mode) {
    case FlagMode::Add: return "Add";
    case FlagMode::Remove: return "Remove";
    case FlagMode::Replace: return "Replace";
  }
  return "Replace";
}

std::string_view flag_mode_store_item(FlagMode mode) {
  switch (mode) {
    case FlagMode::Add: return "+FLAGS";
    case FlagMode::Remove: return "-FLAGS";
    case FlagMode::Replace: return "FLAGS";
  }
  return "FLAGS";
}

core::Result<std::string> store_query(FlagMode mode, std::span<const std::string> flags) {
  auto list = codec::flag_list(flags);
  if (!list) return std::move(list).error();
  return fmt::format("{} {}", flag_mode_store_item(mode), list.value());
}

// With max_bytes 5, the input 9,3,4,5,7,3 sorts and shrinks to 3,4,5,7,9. The items are "3:5", "7"
// and "9"; the first two fill "3:5,7" to exactly 5 bytes, and "9" starts a second set. An empty
// input gives no sets.
std::vector<std::string> uid_set_chunks(std::vector<std::uint32_t> uids, std::size_t max_bytes) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<std::string> chunks;
  std::string current;
  for (std::size_t i = 0; i < uids.size();) {
    // i and j are the first and last index of one run of consecutive UIDs. Sorting and dropping
    // duplicates must come first, since a run grows only while the next UID is exactly one higher.
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    std::string item = j == i ? std::to_string(uids[i]) : fmt::format("{}:{}", uids[i], uids[j]);
    // The extra 1 is the comma. An item is never split, so an empty set takes it whatever its
    // length; the longest possible range has 21 characters, far below the default limit.
    if (!current.empty() && current.size() + 1 + item.size() > max_bytes) {
      chunks.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next set is
      // built in it.
      current.clear();
    }
    if (!current.empty()) current += ',';
    current += item;
    i = j + 1;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

core::Task<core::Status> store_flags_session(Session& session, std::string folder, std::vector<std::string> uid_sets,
                                             std::string query) {
  auto selected = co_await select_folder(session, folder);
  if (!selected) co_return std::move(selected).error();

  // The one SELECT above serves all sets, since they run on the same session. Each command needs
  // its own tag, and the first failure ends the loop with the later sets unsent.
  for (const std::string& uid_set : uid_sets) {
    codec::CommandBuilder cmd(session.next_tag());
    cmd.word("UID").word("STORE").word(uid_set).word(query);
    // The FETCH answers that report the new flags are of no use here; taking them keeps them off the queue.
    DataSink sink = [](codec::Decoded& d) {
      return std::holds_alternative<codec::FetchItem>(d) ? Take::taken : Take::not_mine;
    };
    // A refused store changed nothing: passing it off as done would leave the page showing flags the server never
    // took.
    auto st = co_await run_checked(session, "uid_store", std::move(cmd), std::move(sink));
    if (!st) co_return st;
  }
  co_return core::ok_status();
}

core::Task<core::Status> store_flags(ConnectionPool& pool, ImapConfig config, std::string folder,
                                     std::vector<std::uint32_t> uids, std::vector<std::string> flags,
                                     FlagMode mode) {
  // Tested before the flags are, so an empty list succeeds even with a flag that would be refused.
  if (uids.empty()) co_return core::ok_status();
  // Checked once here, so that a flag the server could never take costs no connection.
  auto query = store_query(mode, flags);
  if (!query) co_return step_error("uid_store", query.error());
  std::vector<std::string> uid_sets = uid_set_chunks(std::move(uids));
  std::string q = std::move(query).value();
  // The captures are copies, and each call copies them again into the coroutine, so the operation
  // can be run more than once. A repeated run starts at the first set, which is harmless: storing
  // the same flags twice leaves the same flags.
  SessionOperation<core::Unit> op = [folder, uid_sets, q](Session& s) {
    return store_flags_session(s, folder, uid_sets, q);
  };
  auto r = co_await pool.with_pooled_connection(std::move(config), std::move(op));
  co_return r;
}

core::Task<core::Status> set_flags(ConnectionPool& pool, ImapConfig config, std::string folder, std::uint32_t uid,
                                   std::vector<std::string> flags, FlagMode mode) {
  if (log::enabled(log::kCommands, log::Level::Info))
    log::info(log::kCommands, "imap_set_flags → host={} folder={} uid={} mode={} flags={}", config.host, folder, uid,
              flag_mode_display_name(mode), log::quoted_list(flags));
  std::vector<std::uint32_t> uids{uid};
  auto st = co_await store_flags(pool, std::move(config), std::move(folder), std::move(uids), std::move(flags), mode);
  if (!st) {
    log::error(log::kCommands, "imap_set_flags failed uid={}: {}", uid, st.error().display());
    co_return st;
  }
  log::info(log::kCommands, "imap_set_flags ok uid={}", uid);
  co_return st;
}

core::Task<core::Status> set_flags_bulk(ConnectionPool& pool, ImapConfig config, std::string folder,
                                        std::vector<std::uint32_t> uids, std::vector<std::string> flags,
                                        FlagMode mode) {
  // Made before the UIDs are moved away, because the result lines below still need it. It shows
  // the list as received, before sorting and dropping duplicates.
  const std::string uid_text = log::number_list(uids);
  if (log::enabled(log::kCommands, log::Level::Info))
    log::info(log::kCommands, "imap_set_flags_bulk → host={} folder={} uids={} mode={} flags={}", config.host, folder,
              uid_text, flag_mode_display_name(mode), log::quoted_list(flags));
  auto st = co_await store_flags(pool, std::move(config), std::move(folder), std::move(uids), std::move(flags), mode);
  if (!st) {
    log::error(log::kCommands, "imap_set_flags_bulk failed uids={}: {}", uid_text, st.error().display());
    co_return st;
  }
  log::info(log::kCommands, "imap_set_flags_bulk ok uids={}", uid_text);
  co_return st;
}

}  // namespace pelory::imap

namespace pelory::core {

// Accepts "add" as well as {"add": null}; both give FlagMode::Add.
imap::FlagMode Decoder<imap::FlagMode>::decode(const nlohmann::json& v) {
  if (v.is_string()) return imap::mode_from_text(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // This also turns away an empty map, so begin() below does point at an entry.
    if (v.size() != 1) throw DecodeError("invalid value: map, expected map with a single key");
    auto it = v.begin();
    // The key is checked before its value, so {"x": 1} is reported as an unknown variant and not
    // as a wrong type.
    imap::FlagMode m = imap::mode_from_text(it.key());
    if (!it.value().is_null()) throw_invalid_type(it.value(), "unit variant");
    return m;
  }
  throw_invalid_type(v, "string or map");
}

}  // namespace pelory::core
