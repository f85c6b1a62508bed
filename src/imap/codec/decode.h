#pragma once
// Typed decoders: one parsed Response into a small owned struct. They read the value tree and know the shape of
// each answer the client uses; everything else is unsolicited data, passed on untouched.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "imap/codec/value.h"

namespace pelory::imap::codec {

// A completion (tagged) or an untagged OK/NO/BAD/BYE/PREAUTH.
struct StatusResponse {
  std::string tag;  // "" when untagged
  StatusWord status = StatusWord::Ok;
  std::string code;       // the response code's name as sent ("COPYUID"), "" when none
  std::string code_args;  // its arguments, raw
  std::string text;       // the human-readable text, raw to the end of the line
  std::string rest;       // code and text as the server wrote them, for error texts

  bool tagged() const { return !tag.empty(); }
  bool has_code(std::string_view name) const;  // letter case ignored
};

struct Continuation {
  std::string text;
};

struct Exists {
  std::uint32_t count = 0;
};

struct Expunge {
  std::uint32_t seq = 0;
};

// A body section, header block or whole message of a FETCH answer.
struct FetchSection {
  std::string key;                   // normalised (see normalise_section_key)
  std::optional<std::string> bytes;  // nothing for NIL
};

struct FetchItem {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;  // every FLAGS item, in order, flags as sent
  std::optional<std::string> internal_date;       // the first INTERNALDATE, as sent
  std::optional<std::uint64_t> rfc822_size;
  std::optional<std::uint64_t> modseq;
  std::vector<FetchSection> sections;  // RFC822, RFC822.HEADER, RFC822.TEXT, BODY[…], BINARY[…], in order

  // The section the request named, matched the way servers echo it: BODY.PEEK[…] answers as BODY[…], a partial
  // <0.1024> as <0>, letter case and blanks aside.
  const FetchSection* section(std::string_view requested_key) const;
  // The header block: RFC822.HEADER, else BODY[HEADER]. Nothing when absent or NIL.
  const std::string* header_block() const;
};

struct ListEntry {
  std::vector<std::string> attributes;   // as sent, backslash included
  std::optional<std::string> delimiter;  // nothing for NIL
  std::string name;                      // the mailbox name as sent, quoting undone, no charset decoding
};

struct MailboxStatus {
  std::string mailbox;
  std::optional<std::uint32_t> messages;
  std::optional<std::uint32_t> unseen;
  std::optional<std::uint32_t> recent;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint64_t> highest_modseq;
};

struct SearchResult {
  std::vector<std::uint32_t> ids;
  std::optional<std::uint64_t> modseq;
};

struct Capabilities {
  std::vector<std::string> names;  // as sent
  bool has(std::string_view name) const;  // letter case ignored
};

struct MailboxFlags {
  std::vector<std::string> flags;
};

// Whatever the typed decoders do not serve (RECENT, ID, ENABLED, NAMESPACE, vendor extensions …).
struct Unsolicited {
  Response response;
};

using Decoded = std::variant<StatusResponse, Continuation, Exists, Expunge, FetchItem, ListEntry, MailboxStatus,
                             SearchResult, Capabilities, MailboxFlags, Unsolicited>;

// Any response into its typed form. Fails only when a response the decoders serve is malformed.
core::Result<Decoded> decode(Response&& response);

StatusResponse decode_status(const Response& r);
core::Result<FetchItem> decode_fetch(const Response& r);
core::Result<ListEntry> decode_list(const Response& r);  // LIST and LSUB
core::Result<MailboxStatus> decode_mailbox_status(const Response& r);
core::Result<SearchResult> decode_search(const Response& r);
core::Result<Capabilities> decode_capabilities(const Response& r);
// The [CAPABILITY …] code of a greeting or completion, when there is one.
std::optional<Capabilities> capabilities_from_code(const StatusResponse& s);

// Section keys as one comparable text: ASCII upper case, ".PEEK" dropped, "<a.b>" as "<a>", blanks collapsed.
std::string normalise_section_key(std::string_view key);

// A UID set ("304,319:320", either end of a range first) expanded in order; more than max_count UIDs, a zero,
// "*" or anything else malformed is an error.
core::Result<std::vector<std::uint32_t>> parse_uid_set(std::string_view set, std::size_t max_count = 1'000'000);

struct CopyUid {
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> source;
  std::vector<std::uint32_t> dest;
};
struct AppendUid {
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> uids;
};
// [COPYUID v src dst] and [APPENDUID v uids] of UIDPLUS; nothing when the code is absent or malformed.
std::optional<CopyUid> copy_uid(const StatusResponse& s);
std::optional<AppendUid> append_uid(const StatusResponse& s);

// A LIST attribute in its fixed spelling: the eleven known ones (\Noselect as "\NoSelect", …) whatever the
// server's letter case, any other exactly as sent.
std::string list_attribute_text(std::string_view attribute);

// Untagged data nobody asked for, kept in arrival order up to a bound; beyond it the oldest go.
class UnsolicitedQueue {
 public:
  explicit UnsolicitedQueue(std::size_t capacity = 1000) : capacity_(capacity == 0 ? 1 : capacity) {}
  void push(Decoded d);
  std::optional<Decoded> pop();
  std::size_t size() const { return q_.size(); }
  bool empty() const { return q_.empty(); }
  std::size_t dropped() const { return dropped_; }
  void clear() { q_.clear(); }

 private:
  std::size_t capacity_;
  std::size_t dropped_ = 0;
  std::deque<Decoded> q_;
};

}  // namespace pelory::imap::codec
