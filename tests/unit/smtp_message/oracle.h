#pragma once
// Test helpers: GMime as an independent reader of the built bytes, and golden-file masking.
#include <string>
#include <string_view>
#include <vector>

namespace pelory::smtp::test {

struct OracleAddress {
  std::string name;
  std::string address;
};

struct OracleLeaf {
  std::string mime_type;  // "image/png"
  std::string charset;
  std::string disposition;
  std::string filename;
  std::string content_id;
  std::string encoding;   // "7bit", "base64", …
  std::string content;    // decoded
};

struct OracleMessage {
  bool parsed = false;
  std::string structure;  // "multipart/mixed[text/plain,application/pdf]"
  std::string subject;
  std::vector<OracleAddress> from, to, cc, reply_to;
  bool has_bcc = false;
  std::string date;
  std::string message_id;  // without brackets
  std::vector<std::string> header_names;  // of the message, in order
  std::vector<OracleLeaf> leaves;          // depth first
};

OracleMessage parse_with_gmime(std::string_view bytes);

// Date and Message-ID values and every boundary replaced by fixed names; CRLF turned into LF (after checking
// that no bare CR or LF is there).
std::string mask(std::string_view message);
// True when every line ends with CRLF and none passes `limit` bytes.
bool well_formed_lines(std::string_view message, std::size_t limit, std::string* why);

std::string fixture_path(std::string_view name);
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view data);

}  // namespace pelory::smtp::test
