#pragma once
// One row of the message list, built from what a listing FETCH returns (UID, FLAGS, INTERNALDATE and the header
// block), and its JSON form. Pure functions: no state, no I/O, and nothing here fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelory::parser {

// What the listing commands fetch for one message, independent of how the IMAP codec delivers it.
struct FetchedMessage {
  std::uint32_t uid = 0;                      // 0 when the answer carries none
  std::vector<std::string> flags;             // every FLAGS item, in order, as sent: "\\Seen", "$Junk"
  std::optional<std::int64_t> internal_date;  // Unix seconds; see parse_internal_date
  std::string header_block;                   // RFC822.HEADER / BODY[HEADER] bytes; empty when absent
  std::optional<std::uint64_t> size;          // RFC822.SIZE, when fetched
};

struct MessageSummary {
  std::uint32_t uid = 0;
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::optional<std::int64_t> date;
  std::optional<std::string> snippet;  // a summary has no body: always null
  std::vector<std::string> flags;
  bool has_attachments = false;        // likewise always false
  bool is_bulk = false;
  bool is_auto = false;
  std::string message_id;
  std::string in_reply_to;
  std::vector<std::string> references;

  friend bool operator==(const MessageSummary&, const MessageSummary&) = default;
};

// An IMAP date-time ("17-Jul-1996 02:44:25 -0700", the day possibly space-padded) as Unix seconds in UTC;
// nothing when it does not read as one.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

MessageSummary summary_from_fetch(const FetchedMessage& message);

// Stable: dated before undated, newest first; equal dates and undated rows keep their arrival order.
void sort_summaries(std::vector<MessageSummary>& summaries);

// "Seen" for "\\Seen" (the six system flags by name), "MayCreate" for "\\*", anything else exactly as sent.
std::string flag_text(std::string_view flag);

// "Name <addr>" when both, else the one present, else "". Both are trimmed first; a present but empty address
// still counts as present.
std::string format_address(const std::optional<std::string>& name, const std::optional<std::string>& addr);

// Without white space, '"', '<' and '>' at both ends, ASCII letters in lower case.
std::string normalise_message_id(std::string_view id);

// The message identifiers of a header value: each "<…>" with content, or else the text outside the brackets.
std::vector<std::string> message_ids(std::string_view value);

// The References list: each identifier split at white space, normalised, empty pieces left out.
std::vector<std::string> reference_ids(const std::vector<std::string>& ids);

// The JSON object as compact text, with the keys in the order the page's stores expect, appended to out; bytes
// that are not UTF-8 come out as U+FFFD.
void append_summary_json(std::string& out, const MessageSummary& summary);
// The list as a JSON array in text: what the listing commands answer.
std::string summaries_json(const std::vector<MessageSummary>& summaries);
// The same as values, read back from that text.
nlohmann::ordered_json summary_to_json(const MessageSummary& summary);
nlohmann::ordered_json summaries_to_json(const std::vector<MessageSummary>& summaries);

// Compact JSON text; bytes that are not UTF-8 come out as U+FFFD instead of throwing.
std::string dump_json(const nlohmann::ordered_json& value);

// The summary of a header block alone (no UID, flags or internal date) as JSON text: an entry for fuzzing.
std::string summary_json_from_block(std::string_view block);

}  // namespace pelory::parser
