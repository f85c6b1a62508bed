#pragma once
// The parser's untyped result: a response split into its tag, status and raw text, or into its data keyword and a
// small tree of values. Every text is a view into the response's own frame (or into its store of unescaped
// strings), so a Response is move-only and its views live exactly as long as it does.
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/codec/frame.h"

namespace pelory::imap::codec {

struct Value {
  enum class Kind : std::uint8_t { Atom, Number, Quoted, Literal, Nil, List };

  Kind kind = Kind::Nil;
  // Atom: as sent, a section key such as BODY[HEADER.FIELDS (TO CC)]<0> whole; Number: its digits;
  // Quoted: without quotes and escapes; Literal: the payload bytes.
  std::string_view text;
  std::uint64_t number = 0;
  std::vector<Value> items;  // List

  bool is_atom() const { return kind == Kind::Atom; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_nil() const { return kind == Kind::Nil; }
  bool is_list() const { return kind == Kind::List; }
  // A string in the grammar's sense: quoted or literal.
  bool is_string() const { return kind == Kind::Quoted || kind == Kind::Literal; }
  // atom, number, quoted or literal: anything that reads as a text (a mailbox name, say).
  bool is_astring() const { return is_atom() || is_number() || is_string(); }

  // Same kind and content; numbers compare by value, lists item by item.
  friend bool operator==(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Nil) return true;
    if (a.kind == Kind::Number) return a.number == b.number;
    if (a.kind == Kind::List) return a.items == b.items;
    return a.text == b.text;
  }
};

enum class ResponseKind : std::uint8_t {
  Tagged,          // A1 OK/NO/BAD …
  UntaggedStatus,  // * OK/NO/BAD/BYE/PREAUTH …
  UntaggedData,    // * 3 EXISTS, * 3 FETCH (…), * LIST …, anything else
  Continuation,    // + …
};

enum class StatusWord : std::uint8_t { Ok, No, Bad, Bye, Preauth };

// A response code: "[COPYUID 38505 304,319:320 3956:3958]" is name COPYUID with its arguments raw, and parsed
// when they read as values.
struct ResponseCode {
  std::string_view name;
  std::string_view args;       // raw, "" when none
  std::vector<Value> values;   // args as values
  bool values_ok = false;      // false when args did not parse as values
};

class Response {
 public:
  Response() = default;
  Response(Response&&) = default;
  Response& operator=(Response&&) = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  ResponseKind kind = ResponseKind::UntaggedData;
  std::string_view tag;  // Tagged only
  StatusWord status = StatusWord::Ok;
  std::optional<ResponseCode> code;
  // Status: the human-readable text, raw to the end of the line. Continuation: everything after "+ ".
  std::string_view text;
  // Status: everything after the status word, code included ("[NONEXISTENT] Mailbox doesn't exist: Foo").
  std::string_view rest;
  // Data: "* 3 FETCH …" has number 3 and name FETCH; "* LIST …" has no number.
  std::optional<std::uint32_t> number;
  std::string_view name;
  std::vector<Value> args;
  // Data of an unknown keyword whose arguments did not parse: kept, unparsed, as its line.
  bool raw_only = false;

  // The first line of the response without its line end.
  std::string_view line() const;
  // The whole response as it came off the wire.
  std::string_view bytes() const { return frame_.bytes(); }
  bool is_status() const { return kind == ResponseKind::Tagged || kind == ResponseKind::UntaggedStatus; }

 private:
  friend class Parser;
  Frame frame_;
  std::forward_list<std::string> owned_;  // quoted strings that had escapes (stable, free when unused)
};

}  // namespace pelory::imap::codec
