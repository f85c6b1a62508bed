/*
 * Pairs each embedded SQL file with a description by its position and hands the result to the
 * migrator as one list. The list is built on the first call and kept for the life of the process;
 * a mismatch between files and descriptions throws std::logic_error from that call.
 */
#include "db/migrations.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "db/migrations_embedded.h"

namespace pelory::db {
namespace {

// Written into the bookkeeping row of each migration; fixed once released, like the texts.
struct Description {
  std::int64_t version;
  const char* text;
};
constexpr Description kDescriptions[] = {
    {1, "initial schema"},
    {2, "drafts meta (mode + reply_uid)"},
    {3, "search index + FTS5"},
    {4, "sent_log local audit table"},
    {5, "messages persistence v2 (nullable thread_id + indices + FTS5)"},
    {6, "scheduled_sends queue (send later)"},
    {7, "rules / filters"},
    {8, "account sort order for sidebar drag-reorder"},
    {9, "account changes made by pelory-bridge"},
    {10, "send-as addresses"},
    {11, "folder of a reply or forward draft"},
    {12, "outbox claim (state + send key)"},
};

std::vector<Migration> build() {
  const auto files = embedded::files();
  if (files.size() != std::size(kDescriptions))
    throw std::logic_error(fmt::format("{} migration files but {} descriptions", files.size(), std::size(kDescriptions)));
  std::vector<Migration> list;
  list.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    // Equal counts are not enough: version 3 at index 1 would otherwise be recorded under the text
    // of version 2.
    if (f.version != kDescriptions[i].version)
      throw std::logic_error(fmt::format("migration file {} has no description", f.file_name));
    // The text is taken by length, so zero bytes would not cut it short.
    list.push_back({f.version, kDescriptions[i].text, std::string(reinterpret_cast<const char*>(f.data), f.size)});
  }
  return list;
}

}  // namespace

const std::vector<Migration>& schema_migrations() {
  static const std::vector<Migration> list = build();
  return list;
}

}  // namespace pelory::db
