#include "imap/ops/folders.h"

#include <fmt/format.h>

#include "imap/session/exchange.h"

namespace pelory::imap {

core::Task<core::Result<std::vector<FolderInfo>>> list_folders_session(Session& session) {
  codec::CommandBuilder cmd(session.next_tag());
  cmd.word("LIST").quoted("").word("*");
  std::vector<FolderInfo> folders;
  DataSink sink = [&folders](codec::Decoded& d) {
    auto* e = std::get_if<codec::ListEntry>(&d);
    if (!e) return Take::not_mine;
    FolderInfo f;
    f.name = std::move(e->name);
    f.path = f.name;
    f.delimiter = std::move(e->delimiter);
    f.flags.reserve(e->attributes.size());
    for (const std::string& a : e->attributes) f.flags.push_back(codec::list_attribute_text(a));
    folders.push_back(std::move(f));
    return Take::taken;
  };
  auto st = co_await run_checked(session, Step("list", "list item"), std::move(cmd), std::move(sink));
  if (!st) co_return std::move(st).error();
  co_return folders;
}

core::Task<core::Result<FolderStatus>> folder_status_session(Session& session, std::string folder) {
  const std::string step = fmt::format("status {}", folder);
  codec::CommandBuilder cmd(session.next_tag());
  cmd.word("STATUS").quoted(folder).word("(UNSEEN MESSAGES UIDVALIDITY)");
  FolderStatus status;
  DataSink sink = [&status, &folder](codec::Decoded& d) {
    auto* s = std::get_if<codec::MailboxStatus>(&d);
    if (!s || s->mailbox != folder) return Take::not_mine;
    if (s->messages) status.total = *s->messages;
    if (s->unseen) status.unseen = *s->unseen;
    if (s->uid_validity) status.uid_validity = *s->uid_validity;
    return Take::taken;
  };
  auto st = co_await run_checked(session, Step(step, step), std::move(cmd), std::move(sink));
  if (!st) co_return std::move(st).error();
  co_return status;
}

nlohmann::ordered_json folder_info_json(const FolderInfo& f) {
  nlohmann::ordered_json j;
  j["name"] = f.name;
  j["path"] = f.path;
  j["delimiter"] = f.delimiter ? nlohmann::ordered_json(*f.delimiter) : nlohmann::ordered_json(nullptr);
  j["flags"] = f.flags;
  return j;
}

nlohmann::ordered_json folders_json(const std::vector<FolderInfo>& folders) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FolderInfo& f : folders) out.push_back(folder_info_json(f));
  return out;
}

nlohmann::ordered_json folder_status_json(const FolderStatus& s) {
  nlohmann::ordered_json j;
  j["unseen"] = s.unseen;
  j["total"] = s.total;
  if (s.uid_validity) j["uidValidity"] = *s.uid_validity;
  return j;
}

}  // namespace pelory::imap
