#include "parser/body.h"
#include "core/ascii.h"
#include "core/base64.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "parser/charset.h"
#include "parser/gmime_support.h"
#include "parser/header_block.h"
#include "parser/html_text.h"
#include "parser/json_text.h"
#include "parser/summary.h"
#include "parser/utf8.h"

namespace pelory::parser {

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;
struct DateTimeUnref {
  void operator()(GDateTime* p) const { g_date_time_unref(p); }
};

constexpr std::string_view no_message_text = "the MIME parser returned no message";

// A header value longer than this is cut before decoding (as for summaries).
constexpr std::size_t max_value_bytes = 64 * 1024;

std::string lower_copy(const char* s) {
  std::string out = s ? s : "";
  ascii_lower_in_place(out);
  return out;
}

// The last field of this name among the object's own header fields, or nullptr.
GMimeHeader* last_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (!list) return nullptr;
  GMimeHeader* found = nullptr;
  const int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* hname = h ? g_mime_header_get_name(h) : nullptr;
    if (hname && core::ascii_iequal(hname, name)) found = h;
  }
  return found;
}

// The field's raw value unfolded and trimmed, as valid UTF-8.
std::string header_text(GMimeHeader* header) {
  const char* raw = g_mime_header_get_raw_value(header);
  std::string value = unfold(trim_ascii_space(utf8_prefix(raw ? raw : "", max_value_bytes)));
  utf8_repair_in_place(value);
  return std::string(trim_ascii_space(value));
}

// One part of the message tree as the walk found it.
struct Part {
  GMimeObject* object;  // owned by the message
  std::string type;     // lower case, from GMime's reading of Content-Type (text/plain when absent)
  std::string subtype;
  bool is_multipart;
  std::vector<std::size_t> children;
  std::size_t parent = static_cast<std::size_t>(-1);  // none for the root
};

std::string media_type(GMimeObject* object) {
  GMimeHeader* field = last_header(object, "Content-Type");
  if (!field) return "application/octet-stream";
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  // GMime hands the field's bytes through as they are, whatever the charset.
  std::string type = utf8_repair(lower_copy(ct ? g_mime_content_type_get_media_type(ct) : nullptr));
  std::string subtype = utf8_repair(lower_copy(ct ? g_mime_content_type_get_media_subtype(ct) : nullptr));
  // GMime supplies a subtype the field may not have written.
  const std::string written = header_text(field);
  const std::string_view media = trim_ascii_space(std::string_view(written).substr(0, written.find(';')));
  if (media.find('/') == std::string_view::npos) {
    std::string alone(media);
    ascii_lower_in_place(alone);
    return alone.empty() ? "application/octet-stream" : alone;
  }
  if (type.empty()) return "application/octet-stream";
  return subtype.empty() ? type : type + "/" + subtype;
}

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
}

// An HTML part without a charset parameter may name one in a meta element.
std::string meta_charset(std::string_view html) {
  html = html.substr(0, 4096);
  std::string lowered(html);
  ascii_lower_in_place(lowered);
  const std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  std::size_t i = at + 8;
  while (i < lowered.size() && (lowered[i] == '"' || lowered[i] == '\'' || lowered[i] == ' ')) ++i;
  std::string name;
  while (i < lowered.size() && name.size() < 40) {
    const char c = lowered[i++];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':') {
      name += c;
    } else {
      break;
    }
  }
  return name;
}

// Contents of a part: decoded text as UTF-8 for text parts, decoded bytes for other leaves, the raw text of an
// attached message, nothing for a container. A part without Content-Type is text by MIME's default when it serves
// as a body, but is listed and saved as application/octet-stream, so its bytes are kept as they are then.
enum class Use { Body, Stored };
std::string part_contents(GMimeObject* object, bool crlf, Use use = Use::Stored) {
  if (GMIME_IS_MULTIPART(object)) return {};
  GRef<GMimeStream> out(g_mime_stream_mem_new());
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    // GMime keeps the header fields as written and the contents as received, but reads line ends as LF; written
    // back with the message's own line ends the bytes are the original ones for any consistent message.
    if (inner) {
      GMimeFormatOptions* options = g_mime_format_options_new();
      g_mime_format_options_set_newline_format(options, crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), options, out.get());
      g_mime_format_options_free(options);
    }
    return stream_bytes(out.get());
  }
  if (!GMIME_IS_PART(object)) return {};
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (!content) return {};
  g_mime_data_wrapper_write_to_stream(content, out.get());
  std::string bytes = stream_bytes(out.get());
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  if (!ct || !g_mime_content_type_is_type(ct, "text", "*")) return bytes;
  if (use == Use::Stored && !last_header(object, "Content-Type")) return bytes;
  const char* charset = g_mime_content_type_get_parameter(ct, "charset");
  std::string name = charset ? charset : "";
  if (name.empty() && g_mime_content_type_is_type(ct, "text", "html")) name = meta_charset(bytes);
  return charset_to_utf8(bytes, name);
}

bool is_inline_media(const Part& p) { return p.type == "image" || p.type == "audio" || p.type == "video"; }

bool has_name(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  if (disposition && g_mime_content_disposition_get_parameter(disposition, "filename")) return true;
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  return ct && g_mime_content_type_get_parameter(ct, "name");
}

bool is_attachment_disposition(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  const char* d = disposition ? g_mime_content_disposition_get_disposition(disposition) : nullptr;
  return d && core::ascii_iequal(trim_ascii_space(d), "attachment");
}

// The canonical text without its line breaks, appended to out: line by line, the usual shape.
void append_base64_unbroken(std::string_view canonical, std::size_t length, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + length);
  char* w = out.data() + start;
  char* const end = w + length;
  for (std::size_t pos = 0; pos < canonical.size();) {
    const void* found = std::memchr(canonical.data() + pos, '\n', canonical.size() - pos);
    std::size_t line_end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - canonical.data())
                                 : canonical.size();
    std::size_t stop = line_end;
    if (stop > pos && canonical[stop - 1] == '\r') --stop;
    const std::string_view line = canonical.substr(pos, stop - pos);
    if (line.find('\r') != std::string_view::npos || static_cast<std::size_t>(end - w) < line.size()) {
      for (const char c : line)
        if (c != '\r' && w < end) *w++ = c;
    } else {
      std::memcpy(w, line.data(), line.size());
      w += line.size();
    }
    pos = line_end + 1;
  }
}

// The message and its parts, classified into HTML bodies, text bodies and attachments the way JMAP does
// (RFC 8621, section 4.1.4): in an alternative the text and HTML parts go to their own lists and each list
// borrows the other's parts when it found none; elsewhere an inline body part serves both lists; parts after the
// first of a related container, named text parts after the first of their container and everything with
// disposition attachment are attachments.
class ParsedMessage {
 public:
  static std::optional<ParsedMessage> parse(std::string_view raw) {
    ensure_gmime();
    raw = raw.substr(0, BodyLimits::max_message_bytes);
    if (trim_ascii_space(raw).empty()) return std::nullopt;
    ParsedMessage m;
    GMimeMessage* message = m.construct(raw);
    std::size_t shift = 0;
    // GMime wants a header section; bytes that begin with something else are still a body to show.
    if (!message) {
      m.shifted_ = std::make_unique<std::string>("\r\n" + std::string(raw));
      message = m.construct(*m.shifted_);
      shift = 2;
    }
    if (!message) return std::nullopt;
    m.raw_ = raw;
    m.shift_ = shift;
    m.crlf_ = raw.find('\n') != std::string_view::npos && raw.find('\n') > 0 && raw[raw.find('\n') - 1] == '\r';
    m.message_.reset(message);
    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (!root) return std::nullopt;
    m.walk(root, 0, static_cast<std::size_t>(-1));
    std::vector<std::size_t> html, text;
    std::vector<std::size_t>* html_list = &html;
    std::vector<std::size_t>* text_list = &text;
    m.classify({0}, "mixed", false, html_list, text_list);
    m.html_body_ = std::move(html);
    m.text_body_ = std::move(text);
    return m;
  }

  const std::vector<Part>& parts() const { return parts_; }
  bool crlf() const { return crlf_; }
  const std::vector<std::size_t>& html_body() const { return html_body_; }
  const std::vector<std::size_t>& text_body() const { return text_body_; }
  const std::vector<std::size_t>& attachments() const { return attachments_; }

  // The length of contents(index), without decoding a part whose Base64 is already in canonical form.
  std::size_t contents_size(std::size_t index) const {
    if (auto encoded = canonical_base64(index)) return encoded->length / 4 * 3 - padding(*encoded);
    return contents(index).size();
  }

  // Base64 of contents(index) appended to out: a part sent in canonical Base64 is copied without its line breaks,
  // which is what decoding and encoding again would give.
  void append_base64_contents(std::size_t index, std::string& out) const {
    if (auto encoded = canonical_base64(index)) {
      append_base64_unbroken(encoded->text, encoded->length, out);
      return;
    }
    out += core::base64::encode(contents(index));
  }

  // The last (up to) three characters of the Base64 of contents(index).
  std::string base64_tail(std::size_t index) const {
    std::string tail;
    if (auto encoded = canonical_base64(index)) {
      for (auto it = encoded->text.rbegin(); it != encoded->text.rend() && tail.size() < 3; ++it)
        if (*it != '\r' && *it != '\n') tail.insert(tail.begin(), *it);
      return tail;
    }
    const std::string all = core::base64::encode(contents(index));
    return all.substr(all.size() - std::min<std::size_t>(3, all.size()));
  }

  // What a part holds as it is listed and saved (see part_contents); an attached message is cut from the raw
  // bytes, so it is saved exactly as received.
  std::string contents(std::size_t index) const {
    const Part& part = parts_[index];
    if (GMIME_IS_MESSAGE_PART(part.object)) {
      if (auto bytes = attached_message_bytes(index)) return std::string(*bytes);
    }
    return part_contents(part.object, crlf_);
  }

 private:
  ParsedMessage() = default;

  // GMime reads the bytes where they are: its stream does not own them, and the message's parts keep views into
  // them, so they and the array outlive message_.
  GMimeMessage* construct(std::string_view bytes) {
    view_.reset(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size()));
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(view_.get()));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return g_mime_parser_construct_message(parser.get(), gmime_options());
  }

  struct CanonicalBase64 {
    std::string_view text;  // as sent, line breaks included
    std::size_t length;     // without the line breaks
  };
  static std::size_t padding(const CanonicalBase64& b) {
    std::size_t pad = 0;
    for (auto it = b.text.rbegin(); it != b.text.rend() && pad < 2; ++it) {
      if (*it == '=') {
        ++pad;
      } else if (*it != '\r' && *it != '\n') {
        break;
      }
    }
    return pad;
  }

  // The encoded bytes of a binary leaf sent in Base64 whose text is canonical (line breaks aside); nothing for
  // any other part, whose contents then go through GMime's decoder. Checked once per part.
  std::optional<CanonicalBase64> canonical_base64(std::size_t index) const {
    if (base64_.size() != parts_.size()) base64_.assign(parts_.size(), std::nullopt);
    auto& known = base64_[index];
    if (!known) known = find_canonical_base64(index);
    return *known;
  }

  std::optional<CanonicalBase64> find_canonical_base64(std::size_t index) const {
    GMimeObject* object = parts_[index].object;
    if (!GMIME_IS_PART(object) || GMIME_IS_MESSAGE_PART(object)) return std::nullopt;
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    if (ct && g_mime_content_type_is_type(ct, "text", "*") && last_header(object, "Content-Type")) return std::nullopt;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content || g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_BASE64) return std::nullopt;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
    if (!stream || !GMIME_IS_STREAM_MEM(stream)) return std::nullopt;
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    if (!array || array != view_.get()) return std::nullopt;
    const gint64 end = stream->bound_end < 0 ? static_cast<gint64>(array->len) : stream->bound_end;
    if (stream->bound_start < 0 || stream->bound_start > end || end > static_cast<gint64>(array->len)) return std::nullopt;
    const std::string_view encoded(reinterpret_cast<const char*>(array->data) + stream->bound_start,
                                   static_cast<std::size_t>(end - stream->bound_start));
    const auto length = core::base64::canonical_length_without_breaks(encoded);
    if (!length) return std::nullopt;
    return CanonicalBase64{encoded, *length};
  }

  void walk(GMimeObject* object, int depth, std::size_t parent) {
    if (parts_.size() >= BodyLimits::max_parts) return;
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    Part p{object,
           lower_copy(ct ? g_mime_content_type_get_media_type(ct) : "text"),
           lower_copy(ct ? g_mime_content_type_get_media_subtype(ct) : "plain"),
           GMIME_IS_MULTIPART(object) != 0,
           {},
           parent};
    const std::size_t index = parts_.size();
    parts_.push_back(std::move(p));
    if (!parts_[index].is_multipart || depth >= BodyLimits::max_depth) return;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int n = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < n && parts_.size() < BodyLimits::max_parts; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(multipart, i);
      if (!child) continue;
      parts_[index].children.push_back(parts_.size());
      walk(child, depth + 1, index);
    }
  }

  // html_list / text_list are null once an alternative has ruled that list out for this branch.
  void classify(const std::vector<std::size_t>& siblings, const std::string& multipart_type, bool in_alternative,
                std::vector<std::size_t>* html_list, std::vector<std::size_t>* text_list) {
    const std::size_t text_before = text_list ? text_list->size() : 0;
    const std::size_t html_before = html_list ? html_list->size() : 0;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      const std::size_t index = siblings[i];
      const Part& part = parts_[index];
      if (part.is_multipart) {
        classify(part.children, part.subtype, in_alternative || part.subtype == "alternative", html_list,
                 text_list);
        continue;
      }
      const bool is_text = part.type == "text" && part.subtype == "plain";
      const bool is_html = part.type == "text" && part.subtype == "html";
      const bool body_type = is_text || is_html || is_inline_media(part);
      const bool is_inline =
          !is_attachment_disposition(part.object) && body_type && !GMIME_IS_MESSAGE_PART(part.object) &&
          (i == 0 || (multipart_type != "related" && (is_inline_media(part) || !has_name(part.object))));
      if (!is_inline) {
        attachments_.push_back(index);
        continue;
      }
      if (multipart_type == "alternative") {
        if (is_text && text_list) {
          text_list->push_back(index);
        } else if (is_html && html_list) {
          html_list->push_back(index);
        } else if (!is_text && !is_html) {
          attachments_.push_back(index);
        }
        continue;
      }
      if (in_alternative) {
        if (is_text) html_list = nullptr;
        if (is_html) text_list = nullptr;
      }
      if (text_list) text_list->push_back(index);
      if (html_list) html_list->push_back(index);
      if ((!text_list || !html_list) && is_inline_media(part)) attachments_.push_back(index);
    }
    if (multipart_type == "alternative" && text_list && html_list) {
      const std::size_t text_after = text_list->size();
      const std::size_t html_after = html_list->size();
      if (text_after == text_before && html_after != html_before)
        text_list->insert(text_list->end(), html_list->begin() + html_before, html_list->end());
      if (html_after == html_before && text_after != text_before)
        html_list->insert(html_list->end(), text_list->begin() + text_before, text_list->end());
    }
  }

  // The bytes of an attached message between its part's header block and the line break before the parent's next
  // boundary delimiter (RFC 2046: that line break belongs to the delimiter). Nothing when they cannot be found
  // for certain (no header offsets, an encoded part, no delimiter): GMime's rendering serves then.
  std::optional<std::string_view> attached_message_bytes(std::size_t index) const {
    const Part& part = parts_[index];
    if (GMimeHeader* cte = last_header(part.object, "Content-Transfer-Encoding")) {
      const std::string encoding = lower_copy(header_text(cte).c_str());
      if (encoding != "7bit" && encoding != "8bit" && encoding != "binary") return std::nullopt;
    }
    GMimeHeaderList* headers = g_mime_object_get_header_list(part.object);
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    gint64 last = -1;
    for (int i = 0; i < count; ++i) last = std::max(last, g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, i)));
    if (last < static_cast<gint64>(shift_) || static_cast<std::uint64_t>(last) - shift_ >= raw_.size()) return std::nullopt;
    // The header block ends with an empty line.
    std::size_t body = std::string_view::npos;
    for (std::size_t at = raw_.find('\n', static_cast<std::size_t>(last) - shift_); at != std::string_view::npos;
         at = raw_.find('\n', at + 1)) {
      std::size_t next = at + 1;
      if (next < raw_.size() && raw_[next] == '\r') ++next;
      if (next < raw_.size() && raw_[next] == '\n') {
        body = next + 1;
        break;
      }
      if (next >= raw_.size()) break;
    }
    if (body == std::string_view::npos) return std::nullopt;
    std::size_t end = raw_.size();
    if (part.parent != static_cast<std::size_t>(-1)) {
      const char* boundary = g_mime_multipart_get_boundary(GMIME_MULTIPART(parts_[part.parent].object));
      if (!boundary) return std::nullopt;
      const std::string delimiter = std::string("\n--") + boundary;
      const std::size_t at = raw_.find(delimiter, body - 1);
      if (at == std::string_view::npos) return std::nullopt;
      end = at;
      if (end > body && raw_[end - 1] == '\r') --end;
      if (end < body) end = body;
    }
    return raw_.substr(body, end - body);
  }

  struct ArrayView {
    void operator()(GByteArray* a) const { g_byte_array_free(a, FALSE); }  // the bytes are not the array's
  };
  std::unique_ptr<std::string> shifted_;  // the bytes GMime parsed when they are not the caller's
  std::unique_ptr<GByteArray, ArrayView> view_;
  GRef<GMimeMessage> message_;
  std::string_view raw_;  // the caller's bytes, alive as long as this is used
  std::size_t shift_ = 0;  // bytes put before raw_ for the parser
  bool crlf_ = false;  // the message's own line ends, for writing attached messages back
  std::vector<Part> parts_;
  std::vector<std::size_t> html_body_;
  std::vector<std::size_t> text_body_;
  std::vector<std::size_t> attachments_;
  mutable std::vector<std::optional<std::optional<CanonicalBase64>>> base64_;  // per part, once looked at
};

bool is_text_part(const Part& p) { return p.type == "text" && p.subtype == "plain"; }
bool is_html_part(const Part& p) { return p.type == "text" && p.subtype == "html"; }

// Every non-overlapping occurrence of from, left to right, replaced by to.
std::size_t replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t count = 0;
  std::size_t pos = 0;
  for (std::size_t at; (at = text.find(from, pos)) != std::string::npos; pos = at + from.size()) {
    if (count == 0) out.reserve(text.size() + to.size());
    out.append(text, pos, at - pos);
    out.append(to);
    ++count;
  }
  if (count == 0) return 0;
  out.append(text, pos);
  text = std::move(out);
  return count;
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// bound: what the html may grow to; an image whose references would take it past stays referenced.
// The reference a part can be named by in the html: "cid:" and its last Content-ID without the angle brackets;
// nothing when it has none.
std::optional<std::string> cid_reference(GMimeObject* object) {
  GMimeHeader* field = last_header(object, "Content-ID");
  if (!field) return std::nullopt;
  const std::string id_text = header_text(field);
  std::string_view id = id_text;
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  if (id.empty()) return std::nullopt;
  return "cid:" + std::string(id);
}

std::string data_url(const ParsedMessage& m, std::size_t index) {
  std::string url = "data:" + media_type(m.parts()[index].object) + ";base64,";
  m.append_base64_contents(index, url);
  return url;
}

// The rule, part after part in message order: every reference to the part in the html as it stands is replaced by
// its data URL, unless that would take the html past bound, which leaves that part's references as they are.
void inline_cid_images_in_turn(const ParsedMessage& m, std::string& html, std::size_t bound) {
  for (std::size_t index = 0; index < m.parts().size(); ++index) {
    const auto reference = cid_reference(m.parts()[index].object);
    if (!reference) continue;
    const std::size_t occurrences = count_of(html, *reference);
    if (occurrences == 0) continue;
    const std::string url = data_url(m, index);
    // Many references to a large image would multiply it: past the bound, leave the references as they are.
    const std::size_t grown = html.size() + occurrences * (url.size() - std::min(url.size(), reference->size()));
    if (grown > bound) continue;
    replace_all(html, *reference, url);
  }
}

// Where the inlined html goes: the text as it is, or escaped into a JSON string.
struct HtmlSink {
  std::string& out;
  bool json = false;
  std::size_t extra = 0;  // what will follow in out, reserved with the html
  void text(std::string_view t) const {
    if (json)
      append_json_string_content(out, t);
    else
      out.append(t);
  }
};

// The same rule in one pass over the html, each image encoded once, the result handed out in pieces. It gives the
// result of the rule whenever each reference in the html names one part and no replacement can form or hide
// another reference (no reference inside or overlapping another, no "cid:" in a data URL or across its end);
// anything else takes the rule itself.
// expect hears the size of the result before the first piece.
void inline_cid_images(const ParsedMessage& m, std::string_view html, std::size_t bound, const HtmlSink& sink) {
  const auto whole = [&](std::string_view text) {
    sink.out.reserve(sink.out.size() + text.size() + sink.extra + 4096);
    sink.text(text);
  };
  const auto in_turn = [&] {
    std::string copy(html);
    inline_cid_images_in_turn(m, copy, bound);
    whole(copy);
  };
  if (html.find("cid:") == std::string_view::npos) return whole(html);
  struct Ref {
    std::string text;  // "cid:…"
    std::size_t part;
    std::size_t count = 0;
    std::optional<std::string> media;  // set when the part is inlined
  };
  std::vector<Ref> refs;
  for (std::size_t index = 0; index < m.parts().size(); ++index)
    if (auto reference = cid_reference(m.parts()[index].object)) refs.push_back({std::move(*reference), index, 0, {}});
  std::unordered_map<std::string_view, std::size_t> by_text;
  std::vector<std::size_t> lengths;
  bool duplicate = false;
  for (std::size_t r = 0; r < refs.size(); ++r) {
    if (!by_text.emplace(refs[r].text, r).second) duplicate = true;
    if (std::find(lengths.begin(), lengths.end(), refs[r].text.size()) == lengths.end())
      lengths.push_back(refs[r].text.size());
  }

  std::vector<std::pair<std::size_t, std::size_t>> matches;  // (position, ref)
  for (std::size_t at = html.find("cid:"); at != std::string_view::npos;) {
    std::size_t found = refs.size(), hits = 0;
    for (const std::size_t length : lengths) {
      if (at + length > html.size()) continue;
      if (auto it = by_text.find(html.substr(at, length)); it != by_text.end()) {
        found = it->second;
        ++hits;
      }
    }
    const std::size_t next = html.find("cid:", at + 1);
    if (hits == 0) {
      at = next;
      continue;
    }
    if (hits > 1 || (next != std::string_view::npos && next < at + refs[found].text.size())) return in_turn();
    ++refs[found].count;
    matches.emplace_back(at, found);
    at = next;
  }
  if (matches.empty()) return whole(html);
  if (duplicate) return in_turn();

  // Which parts fit, in part order; the size of a data URL follows from the length of the part's contents.
  std::size_t size = html.size();
  for (Ref& ref : refs) {
    if (ref.count == 0) continue;
    std::string media = media_type(m.parts()[ref.part].object);
    if (media.find("cid:") != std::string::npos) return in_turn();
    const std::size_t url_size = 5 + media.size() + 8 + (m.contents_size(ref.part) + 2) / 3 * 4;
    const std::size_t grown = size + ref.count * (url_size - std::min(url_size, ref.text.size()));
    if (grown > bound) continue;
    size = grown;
    ref.media = std::move(media);
  }
  for (const auto& [at, r] : matches) {
    const Ref& ref = refs[r];
    if (!ref.media) continue;
    const std::string end = ";base64," + m.base64_tail(ref.part);
    if ((end.substr(end.size() - 3) + std::string(html.substr(at + ref.text.size(), 3))).find("cid:") !=
        std::string::npos)
      return in_turn();
  }

  // Base64 needs no JSON escapes: the data URLs go into the answer as they are made.
  sink.out.reserve(sink.out.size() + size + sink.extra + 4096);
  std::size_t pos = 0;
  for (const auto& [at, r] : matches) {
    const Ref& ref = refs[r];
    if (!ref.media) continue;
    sink.text(html.substr(pos, at - pos));
    sink.text("data:" + *ref.media + ";base64,");
    m.append_base64_contents(ref.part, sink.out);
    pos = at + ref.text.size();
  }
  sink.text(html.substr(pos));
}

void inline_cid_images(const ParsedMessage& m, std::string& html, std::size_t bound) {
  std::string out;
  inline_cid_images(m, html, bound, HtmlSink{out});
  html = std::move(out);
}

// The last field of this name among the top-level fields: unfolded, trimmed, valid UTF-8; nothing when missing
// or blank.
std::optional<std::string> top_value(const HeaderBlock& headers, std::string_view name) {
  const HeaderField* field = headers.last(name);
  if (!field) return std::nullopt;
  std::string value = unfold(trim_ascii_space(utf8_prefix(field->raw, max_value_bytes)));
  utf8_repair_in_place(value);
  std::string trimmed(trim_unicode_space(value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// GMime drops a mailbox whose angle brackets hold nothing ("Name <>"), yet its name is worth showing: such
// brackets (outside quotes) get a stand-in address that is blanked again after parsing.
constexpr std::string_view empty_addr_stand_in = "empty@stand-in.invalid";

std::string stand_in_empty_brackets(const std::string& value) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
    if (c == '<' && !quoted) {
      std::size_t j = i + 1;
      while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
      if (j < value.size() && value[j] == '>') {
        out.append("<").append(empty_addr_stand_in).append(">");
        i = j;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string address_list_text(const std::string& value) {
  std::string out;
  for (const ParsedAddress& a : parse_address_list(stand_in_empty_brackets(value))) {
    const std::string_view name = a.name ? trim_unicode_space(*a.name) : std::string_view();
    std::string_view addr = a.addr ? trim_unicode_space(*a.addr) : std::string_view();
    if (addr == empty_addr_stand_in) addr = {};
    std::string item;
    if (!name.empty() && !addr.empty()) {
      item.append(name).append(" <").append(addr).append(">");
    } else if (!name.empty()) {
      item = name;
    } else if (!addr.empty()) {
      item = addr;
    } else {
      continue;
    }
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> headers_list(const HeaderBlock& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto add = [&](const char* name, std::string value) {
    const std::string_view trimmed = trim_unicode_space(value);
    if (!trimmed.empty()) out.emplace_back(name, std::string(trimmed));
  };
  if (auto subject = top_value(headers, "Subject")) add("Subject", decode_unstructured(*subject));
  for (const char* name : {"From", "To", "Cc", "Reply-To"})
    if (auto value = top_value(headers, name)) add(name, address_list_text(*value));
  if (auto date = top_value(headers, "Date"))
    if (auto text = rfc3339_date(*date)) add("Date", std::move(*text));
  for (const char* name : {"Message-ID", "In-Reply-To", "References"}) {
    if (auto value = top_value(headers, name)) {
      const std::vector<std::string> ids = message_ids(*value);
      if (!ids.empty()) add(name, ids.back());
    }
  }
  if (auto list_id = top_value(headers, "List-Id")) add("List-Id", decode_unstructured(*list_id));
  return out;
}

std::optional<UnsubscribeInfo> unsubscribe_of(const HeaderBlock& headers) {
  const HeaderField* field = headers.last("List-Unsubscribe");
  if (!field || !utf8_clean(field->raw)) return std::nullopt;
  const HeaderField* post = headers.last("List-Unsubscribe-Post");
  return unsubscribe_targets(field->raw, post ? post->raw : std::string_view());
}

// The bytes after the header section's blank line (all of them when there is none).
std::string_view body_after_headers(std::string_view raw) {
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t nl = raw.find('\n', pos);
    if (nl == std::string_view::npos) return {};
    const std::string_view line = raw.substr(pos, nl - pos);
    if (line.empty() || line == "\r") return raw.substr(nl + 1);
    pos = nl + 1;
  }
  return {};
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::ascii_iequal(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string text_to_html(std::string_view text) {
  std::string out = "<html><body>";
  out.reserve(text.size() + 32);
  for (const char c : text) {
    if (c == '\n') {
      out += "<br/>";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c != '\r') {
      out += c;
    }
  }
  out += "</body></html>";
  return out;
}

std::optional<UnsubscribeInfo> unsubscribe_targets(std::string_view list_unsubscribe, std::string_view post) {
  if (!utf8_clean(list_unsubscribe)) return std::nullopt;
  const std::string_view value = trim_unicode_space(list_unsubscribe);
  if (value.empty()) return std::nullopt;

  std::vector<std::string_view> entries;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      entries.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  entries.push_back(value.substr(start));

  UnsubscribeInfo info;
  for (std::string_view entry : entries) {
    entry = trim_unicode_space(entry);
    while (!entry.empty() && entry.front() == '<') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '>') entry.remove_suffix(1);
    entry = trim_unicode_space(entry);
    if (entry.size() < 7) continue;
    if (starts_with_ci(entry, "mailto:")) {
      if (!info.mailto) info.mailto = std::string(entry);
    } else if (starts_with_ci(entry, "https://") || starts_with_ci(entry, "http://")) {
      if (!info.http) info.http = std::string(entry);
    }
  }
  if (!info.mailto && !info.http) return std::nullopt;
  if (info.http) {
    std::size_t pos = 0;
    for (;;) {
      const std::size_t comma = post.find(',', pos);
      const std::string_view item =
          trim_ascii_space(post.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
      if (core::ascii_iequal(item, "List-Unsubscribe=One-Click")) info.one_click = true;
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  return info;
}

std::optional<std::string> rfc3339_date(const std::string& header_value) {
  if (header_value.empty()) return std::nullopt;
  ensure_gmime();
  std::unique_ptr<GDateTime, DateTimeUnref> dt(g_mime_utils_header_decode_date(header_value.c_str()));
  if (!dt) return std::nullopt;
  const std::int64_t offset_minutes = g_date_time_get_utc_offset(dt.get()) / G_TIME_SPAN_MINUTE;
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(dt.get()),
                        g_date_time_get_month(dt.get()), g_date_time_get_day_of_month(dt.get()),
                        g_date_time_get_hour(dt.get()), g_date_time_get_minute(dt.get()),
                        g_date_time_get_second(dt.get()));
  std::string out(buffer, static_cast<std::size_t>(std::max(n, 0)));
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    const std::int64_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                      static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    out.append(buffer, static_cast<std::size_t>(std::max(n, 0)));
  }
  return out;
}

namespace {

// The answer text, the html value written by html.
void append_body_json(std::string& out, const MessageBody& body, const std::function<void(std::string&)>& html) {
  out.append("{\"uid\":").append(std::to_string(body.uid));
  out.append(",\"html\":");
  html(out);
  out.append(",\"text\":");
  append_json_string(out, body.text);
  out.append(",\"headers\":[");
  for (std::size_t i = 0; i < body.headers.size(); ++i) {
    out.append(i ? ",[" : "[");
    append_json_string(out, std::string_view(body.headers[i].first));
    out += ',';
    append_json_string(out, std::string_view(body.headers[i].second));
    out += ']';
  }
  out.append("],\"attachments\":[");
  for (std::size_t i = 0; i < body.attachments.size(); ++i) {
    const AttachmentInfo& a = body.attachments[i];
    out.append(i ? ",{\"index\":" : "{\"index\":").append(std::to_string(a.index));
    out.append(",\"filename\":");
    append_json_string(out, a.filename);
    out.append(",\"contentType\":");
    append_json_string(out, std::string_view(a.content_type));
    out.append(",\"size\":").append(std::to_string(a.size)).append("}");
  }
  out.append("],\"unsubscribe\":");
  if (body.unsubscribe) {
    out.append("{\"mailto\":");
    append_json_string(out, body.unsubscribe->mailto);
    out.append(",\"http\":");
    append_json_string(out, body.unsubscribe->http);
    out.append(",\"oneClick\":").append(body.unsubscribe->one_click ? "true}" : "false}");
  } else {
    out.append("null");
  }
  out += '}';
}

}  // namespace

std::string message_body_json_text(const MessageBody& body) {
  std::string out;
  out.reserve((body.html ? body.html->size() : 0) + (body.text ? body.text->size() : 0) + 1024);
  append_body_json(out, body, [&](std::string& json) { append_json_string(json, body.html); });
  return out;
}

namespace {

// A body with everything but its inline images: html is the HTML as its part gives it, still to be inlined when
// inline_html is set.
struct Draft {
  ParsedMessage m;
  MessageBody body;
  bool inline_html = false;
  std::size_t bound = 0;  // what inlining may grow html to
};

std::optional<Draft> draft_body(std::uint32_t uid, std::string_view raw) {
  std::optional<ParsedMessage> parsed = ParsedMessage::parse(raw);
  if (!parsed) return std::nullopt;
  std::optional<Draft> draft(Draft{std::move(*parsed), {}, false,
                                   std::min(BodyLimits::max_html_bytes, raw.size() + BodyLimits::inline_margin_bytes)});
  ParsedMessage* m = &draft->m;
  MessageBody& body = draft->body;
  body.uid = uid;

  if (!m->html_body().empty()) {
    const Part& part = m->parts()[m->html_body().front()];
    if (is_html_part(part)) {
      body.html = part_contents(part.object, m->crlf(), Use::Body);
    } else if (is_text_part(part)) {
      body.html = text_to_html(part_contents(part.object, m->crlf(), Use::Body));
    }
  }
  draft->inline_html = body.html.has_value();

  if (!m->text_body().empty()) {
    const Part& part = m->parts()[m->text_body().front()];
    if (is_text_part(part)) {
      body.text = part_contents(part.object, m->crlf(), Use::Body);
    } else if (is_html_part(part)) {
      body.text = html_to_text(part_contents(part.object, m->crlf(), Use::Body));
    }
  }

  // A multipart without a usable boundary has no parts: its whole body is then the text to show.
  const Part& root = m->parts().front();
  if (!body.html && !body.text && m->attachments().empty() && root.is_multipart && root.children.empty()) {
    GMimeContentType* ct = g_mime_object_get_content_type(root.object);
    const char* charset = ct ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
    std::string text = charset_to_utf8(body_after_headers(raw), charset ? charset : "");
    if (!trim_unicode_space(text).empty()) {
      body.html = text_to_html(text);
      body.text = std::move(text);
    }
  }

  const HeaderBlock headers = HeaderBlock::parse(raw);
  body.headers = headers_list(headers);

  std::uint32_t index = 0;
  for (const std::size_t p : m->attachments()) {
    const Part& part = m->parts()[p];
    AttachmentInfo info;
    info.index = index++;
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part.object);
    const char* filename = disposition ? g_mime_content_disposition_get_parameter(disposition, "filename") : nullptr;
    if (!filename) {
      GMimeContentType* ct = g_mime_object_get_content_type(part.object);
      filename = ct ? g_mime_content_type_get_parameter(ct, "name") : nullptr;
    }
    if (filename) info.filename = utf8_repair(filename);
    info.content_type = media_type(part.object);
    info.size = m->contents_size(p);
    body.attachments.push_back(std::move(info));
  }

  body.unsubscribe = unsubscribe_of(headers);
  return draft;
}

}  // namespace

core::Result<MessageBody> parse_message_body(std::uint32_t uid, std::string_view raw) {
  std::optional<Draft> draft = draft_body(uid, raw);
  if (!draft) return core::AppError::parse(std::string(no_message_text));
  if (draft->inline_html) inline_cid_images(draft->m, *draft->body.html, draft->bound);
  return std::move(draft->body);
}

core::Result<std::string> message_body_json_text(std::uint32_t uid, std::string_view raw) {
  std::optional<Draft> draft = draft_body(uid, raw);
  if (!draft) return core::AppError::parse(std::string(no_message_text));
  const MessageBody& body = draft->body;
  std::string out;
  append_body_json(out, body, [&](std::string& json) {
    if (!body.html || !draft->inline_html) return append_json_string(json, body.html);
    json += '"';
    const std::size_t text_size = body.text ? body.text->size() + body.text->size() / 8 : 0;
    inline_cid_images(draft->m, *body.html, draft->bound, HtmlSink{json, true, text_size});
    json += '"';
  });
  return out;
}

core::Result<std::string> attachment_content(std::string_view raw, std::uint32_t index) {
  std::optional<ParsedMessage> m = ParsedMessage::parse(raw);
  if (!m) return core::AppError::parse(std::string(no_message_text));
  if (index >= m->attachments().size())
    return core::AppError::parse("attachment index " + std::to_string(index) + " out of range");
  return m->contents(m->attachments()[index]);
}

nlohmann::ordered_json message_body_json(const MessageBody& body) {
  return nlohmann::ordered_json::parse(message_body_json_text(body));
}

}  // namespace pelory::parser
