/*
 * Turns built message bytes into plain structs that tests can compare, copying each value out so
 * that no GMime object outlives the call. parse_with_gmime reads the headers, then walk descends
 * the MIME tree and adds leaves and a structure string to the same result. The remaining helpers
 * work on raw text and files: well_formed_lines checks line ends and lengths, and mask replaces
 * the values that vary between builds so that the rest can be compared with a stored file.
 */
#include "oracle.h"

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gmime/gmime.h>

namespace pelory::smtp::test {

namespace {

// Owns one GObject reference and drops it at scope end, early returns included. Keep it a plain
// local: a copy would drop the same reference a second time.
template <class T>
struct Unref {
  T* p;
  ~Unref() {
    if (p) g_object_unref(p);
  }
};

// GMime getters return null for an absent value, so absent and empty both read as "".
std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// An entry that is not a mailbox, such as a group, keeps its name and gets an empty address; its
// members are not expanded.
std::vector<OracleAddress> addresses(InternetAddressList* list) {
  std::vector<OracleAddress> out;
  if (!list) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    OracleAddress o;
    o.name = str(internet_address_get_name(a));
    // The wire form: international domains as A-labels.
    if (INTERNET_ADDRESS_IS_MAILBOX(a))
      o.address = str(internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(a)));
    out.push_back(std::move(o));
  }
  return out;
}

std::string mime_type_of(GMimeObject* obj) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  // The returned string belongs to the caller, so it is copied and then released with g_free.
  char* t = g_mime_content_type_get_mime_type(ct);
  std::string out = str(t);
  g_free(t);
  return out;
}

// Writes each node's type before its children, so a mixed message with two alternative bodies and
// a PDF gives multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf]. Leaves
// are appended in the same order.
void walk(GMimeObject* obj, OracleMessage& out, std::string& structure) {
  structure += mime_type_of(obj);
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    structure += '[';
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
      if (i) structure += ',';
      walk(g_mime_multipart_get_part(mp, i), out, structure);
    }
    structure += ']';
    return;
  }
  // An embedded message/rfc822 is neither a multipart nor a part: it shows in the structure but
  // gives no leaf.
  if (!GMIME_IS_PART(obj)) return;
  GMimePart* part = GMIME_PART(obj);
  OracleLeaf leaf;
  leaf.mime_type = mime_type_of(obj);
  leaf.charset = str(g_mime_object_get_content_type_parameter(obj, "charset"));
  leaf.disposition = str(g_mime_object_get_disposition(obj));
  leaf.filename = str(g_mime_part_get_filename(part));
  leaf.content_id = str(g_mime_object_get_content_id(obj));
  leaf.encoding = str(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part)));
  if (GMimeDataWrapper* w = g_mime_part_get_content(part)) {
    Unref<GMimeStream> mem{g_mime_stream_mem_new()};
    // Writing through the data wrapper undoes the transfer encoding, so the leaf holds decoded
    // bytes. They belong to the memory stream and must be copied before it goes.
    g_mime_data_wrapper_write_to_stream(w, mem.p);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.p));
    leaf.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  }
  out.leaves.push_back(std::move(leaf));
}

}  // namespace

OracleMessage parse_with_gmime(std::string_view bytes) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  OracleMessage out;
  Unref<GMimeStream> stream{g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size())};
  Unref<GMimeParser> parser{g_mime_parser_new_with_stream(stream.p)};
  Unref<GMimeMessage> msg{g_mime_parser_construct_message(parser.p, nullptr)};
  if (!msg.p) return out;
  out.parsed = true;
  out.subject = str(g_mime_message_get_subject(msg.p));
  out.from = addresses(g_mime_message_get_from(msg.p));
  out.to = addresses(g_mime_message_get_to(msg.p));
  out.cc = addresses(g_mime_message_get_cc(msg.p));
  out.reply_to = addresses(g_mime_message_get_reply_to(msg.p));
  out.has_bcc = g_mime_object_get_header(GMIME_OBJECT(msg.p), "Bcc") != nullptr;
  out.date = str(g_mime_object_get_header(GMIME_OBJECT(msg.p), "Date"));
  out.message_id = str(g_mime_message_get_message_id(msg.p));
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(msg.p));
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i)
    out.header_names.push_back(str(g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i))));
  // The root part is borrowed from the message, so it gets no Unref.
  if (GMimeObject* root = g_mime_message_get_mime_part(msg.p)) walk(root, out, out.structure);
  return out;
}

// The limit leaves out the CRLF: 78 bytes and a CRLF pass a limit of 78, 79 do not. Empty input
// passes. On failure the reason is written through why, which must not be null.
bool well_formed_lines(std::string_view m, std::size_t limit, std::string* why) {
  std::size_t line = 0, start = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\r') {
      if (i + 1 >= m.size() || m[i + 1] != '\n') {
        *why = "bare CR at " + std::to_string(i);
        return false;
      }
      if (i - start > limit) {
        *why = "line of " + std::to_string(i - start) + " bytes at " + std::to_string(start);
        return false;
      }
      // Steps over the LF of the pair, so the LF branch below meets only bare ones.
      ++i;
      start = i + 1;
      ++line;
    } else if (m[i] == '\n') {
      *why = "bare LF at " + std::to_string(i);
      return false;
    }
  }
  if (start != m.size()) {
    *why = "no CRLF at the end";
    return false;
  }
  return true;
}

std::string mask(std::string_view message) {
  std::string s(message);
  std::smatch m;
  int n = 0;
  std::string::const_iterator from = s.cbegin();
  std::vector<std::string> boundaries;
  static const std::regex kBoundary("boundary=\"([A-Za-z0-9]{40})\"");
  // Boundaries are collected before anything is replaced, because editing s would invalidate the
  // iterators this search holds.
  while (std::regex_search(from, s.cend(), m, kBoundary)) {
    boundaries.push_back(m[1]);
    from = m.suffix().first;
  }
  for (const auto& b : boundaries) {
    const std::string number = std::to_string(++n);
    // Padded to the 40 characters of a real boundary so that line lengths stay the same:
    // BOUNDARY-1 gets 30 underscores.
    const std::string name = "BOUNDARY-" + number + std::string(40 - 9 - number.size(), '_');
    // Restarting from the front still ends, as the new name holds a hyphen and a matched boundary
    // cannot.
    for (std::size_t pos; (pos = s.find(b)) != std::string::npos;) s.replace(pos, b.size(), name);
  }
  s = std::regex_replace(s, std::regex("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} \\+0000\r\n"),
                         "\r\nDate: <DATE>\r\n");
  s = std::regex_replace(s, std::regex("\r\nMessage-ID: <[A-Za-z0-9]{32}@"), "\r\nMessage-ID: <RANDOM@");
  std::string lf;
  lf.reserve(s.size());
  // Drops a CR only when an LF follows; a lone CR stays and shows up in the comparison.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) lf += s[i];
  return lf;
}

std::string fixture_path(std::string_view name) {
  return std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/mime/" + std::string(name);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
}

}  // namespace pelory::smtp::test
