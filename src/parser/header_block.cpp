/*
 * Splits a raw header section into name and value slices in one forward pass, then answers lookups
 * by scanning them from the back. The slices point into the caller's bytes, so those bytes must
 * outlive the HeaderBlock. A value stays exactly as sent until unfold copies it.
 */
#include "parser/header_block.h"
#include "core/ascii.h"

#include <algorithm>

namespace pelory::parser {

namespace {

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E && c != ':';
  });
}

}  // namespace

HeaderBlock HeaderBlock::parse(std::string_view block) {
  HeaderBlock out;
  if (block.size() > max_block_bytes) block = block.substr(0, max_block_bytes);
  const char* const base = block.data();
  // The field being read, as offsets into block; continuation lines extend raw_end.
  bool open = false;
  std::size_t name_begin = 0, name_end = 0, raw_begin = 0, raw_end = 0;
  // Stores the pending field, if there is one. It runs before each unindented line and once more
  // after the loop, without which the last field would be lost.
  const auto close = [&] {
    if (open && out.fields_.size() < max_fields)
      out.fields_.push_back({std::string_view(base + name_begin, name_end - name_begin),
                             std::string_view(base + raw_begin, raw_end - raw_begin)});
    open = false;
  };

  std::size_t pos = 0;
  while (pos < block.size() && out.fields_.size() < max_fields) {
    std::size_t nl = block.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? block.size() : nl + 1;
    std::size_t end = nl == std::string_view::npos ? block.size() : nl;
    if (end > pos && block[end - 1] == '\r') --end;
    const std::string_view line = block.substr(pos, end - pos);

    if (line.empty()) break;  // the blank line between header and body
    if (line[0] == ' ' || line[0] == '\t') {
      // After a rejected line open is false, so its continuations are dropped with it and not
      // joined to an earlier field.
      if (open) raw_end = end;  // folded: the value runs on
    } else {
      close();
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::size_t ne = colon;
        while (ne > 0 && (line[ne - 1] == ' ' || line[ne - 1] == '\t')) --ne;  // "Subject : x" (obsolete form)
        if (valid_name(line.substr(0, ne))) {
          open = true;
          name_begin = pos;
          name_end = pos + ne;
          // For "Subject : x" colon is 8 and ne is 7: the name is "Subject" and raw is " x", its
          // leading blank kept.
          raw_begin = pos + colon + 1;
          raw_end = end;
        }
      }
    }
    pos = next;
  }
  close();
  return out;
}

bool HeaderBlock::has(std::string_view name) const { return last(name) != nullptr; }

const HeaderField* HeaderBlock::last(std::string_view name) const {
  // The returned pointer refers into fields_ and is good only as long as this HeaderBlock.
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
    if (core::ascii_iequal(it->name, name)) return &*it;
  return nullptr;
}

std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  // "a\r\n b" becomes "a b"; a CR without an LF after it stays.
  for (std::size_t nl; (nl = raw.find('\n', pos)) != std::string_view::npos; pos = nl + 1)
    out.append(raw.substr(pos, (nl > pos && raw[nl - 1] == '\r' ? nl - 1 : nl) - pos));
  out.append(raw.substr(pos));
  return out;
}

}  // namespace pelory::parser
