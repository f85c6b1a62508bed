#pragma once
// A header section split into fields, as RFC 5322 lays it out: "Name: value" lines, each continued by the lines
// that begin with a blank. Fields are kept in order and as views into the block, so lookups by name can pick the
// last occurrence (which GMime's message accessors do not: they take the first).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelory::parser {

struct HeaderField {
  std::string_view name;  // as sent, without the blanks before the colon
  std::string_view raw;   // everything after the colon up to the field's end, line breaks of folds included
};

class HeaderBlock {
 public:
  // Fields past this count are ignored: a block that large is broken or hostile, and the first fields carry
  // everything a summary needs.
  static constexpr std::size_t max_fields = 10'000;
  // Header bytes past this size are ignored.
  static constexpr std::size_t max_block_bytes = 4 * 1024 * 1024;

  // Never fails: lines that are not fields (no colon, a name with blanks or control bytes, a continuation with
  // nothing to continue) are skipped; an empty line ends the section.
  static HeaderBlock parse(std::string_view block);

  const std::vector<HeaderField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

  // Any field of this name (ASCII letter case ignored)?
  bool has(std::string_view name) const;
  // The last field of this name, or nullptr.
  const HeaderField* last(std::string_view name) const;

 private:
  std::vector<HeaderField> fields_;
};

// The field's value unfolded (the line breaks of folds removed, their blanks kept).
std::string unfold(std::string_view raw);


}  // namespace pelory::parser
