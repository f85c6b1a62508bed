/*
 * Feeds bytes through the codec's framer, parser and decoders and reports a broken property as
 * text, empty when none broke. check_response writes parsed responses out again and compares the
 * second parse with the first, and check_chunking compares the frames from different splits of the
 * same bytes. check_roundtrip works the other way: Generator turns the input into an expected
 * Response, which is written, framed and parsed back. Random chunk sizes are seeded from a hash of
 * the input, so a saved input replays the same run.
 */
#include "harness.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "imap/codec/decode.h"
#include "imap/codec/framer.h"
#include "imap/codec/parser.h"
#include "imap/codec/writer.h"

namespace pelory::imap::codec::fuzzing {

namespace {

// Small limits so that fuzzing reaches them.
FramerLimits small_limits() { return FramerLimits{8192, 1 << 16, 1 << 17}; }

struct SplitMix {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, and 0 for n == 0, where the modulo would divide by zero.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

std::uint64_t hash_bytes(std::string_view d) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : d) h = (h ^ c) * 1099511628211ULL;
  return h;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Appends one value in wire form, recursing into lists: a list of the atom a and the number 5
// becomes (a 5), an empty list (). Numbers are written from v.number, not from their text.
void write_value(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Atom: out += v.text; break;
    case Value::Kind::Number: out += std::to_string(v.number); break;
    case Value::Kind::Nil: out += "NIL"; break;
    case Value::Kind::Quoted: {
      auto q = quote(v.text);
      if (q) {
        out += q.value();
        break;
      }
      [[fallthrough]];  // a quoted string the writer refuses (NUL) goes as a literal
    }
    case Value::Kind::Literal:
      // The count is in bytes and is followed by exactly that many, so the text may itself hold
      // line ends or NUL: the three bytes a, CR, LF go out after {3} and a line end.
      out += "{" + std::to_string(v.text.size()) + "}\r\n";
      out += v.text;
      break;
    case Value::Kind::List:
      out += '(';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ' ';
        write_value(out, v.items[i]);
      }
      out += ')';
      break;
  }
}

const char* status_text(StatusWord w) {
  switch (w) {
    case StatusWord::Ok: return "OK";
    case StatusWord::No: return "NO";
    case StatusWord::Bad: return "BAD";
    case StatusWord::Bye: return "BYE";
    case StatusWord::Preauth: return "PREAUTH";
  }
  return "OK";
}

// The response written in a plain form of its own grammar.
std::string write_response(const Response& r) {
  std::string out;
  switch (r.kind) {
    case ResponseKind::Continuation:
      out = "+ ";
      out += r.text;
      break;
    case ResponseKind::Tagged:
    case ResponseKind::UntaggedStatus:
      out = r.kind == ResponseKind::Tagged ? std::string(r.tag) : "*";
      out += ' ';
      out += status_text(r.status);
      if (r.code) {
        out += " [";
        out += r.code->name;
        if (!r.code->args.empty()) {
          out += ' ';
          out += r.code->args;
        }
        out += ']';
      }
      if (!r.text.empty()) {
        out += ' ';
        out += r.text;
      }
      break;
    case ResponseKind::UntaggedData:
      out = "*";
      if (r.number) out += " " + std::to_string(*r.number);
      out += ' ';
      out += r.name;
      for (const Value& v : r.args) {
        out += ' ';
        write_value(out, v);
      }
      break;
  }
  out += "\r\n";
  return out;
}

// Quoted strings that had to go as literals compare as the same string.
bool same_value(const Value& a, const Value& b) {
  if (a.is_string() && b.is_string()) return a.text == b.text;
  if (a.kind != b.kind) return false;
  if (a.is_nil()) return true;
  if (a.is_list()) {
    if (a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
      if (!same_value(a.items[i], b.items[i])) return false;
    return true;
  }
  if (a.is_number()) return a.number == b.number;
  return a.text == b.text;
}

std::string compare(const Response& a, const Response& b) {
  if (a.kind != b.kind) return "kind differs";
  if (a.tag != b.tag) return "tag differs";
  if (a.is_status()) {
    if (a.status != b.status) return "status differs";
    if (a.code.has_value() != b.code.has_value()) return "code presence differs";
    // b.code can be read when a.code is set, because the line before has returned if only one side
    // has a code.
    if (a.code && (a.code->name != b.code->name || a.code->args != b.code->args)) return "code differs";
    if (a.code && a.code->values_ok != b.code->values_ok) return "code values differ";
  }
  if (a.text != b.text) return "text differs";
  if (a.number != b.number) return "number differs";
  if (a.name != b.name) return "name differs";
  if (a.raw_only != b.raw_only) return "raw_only differs";
  if (a.args.size() != b.args.size()) return "argument count differs";
  for (std::size_t i = 0; i < a.args.size(); ++i)
    if (!same_value(a.args[i], b.args[i])) return "argument " + std::to_string(i) + " differs";
  return {};
}

std::string check_parsed(const Response& r) {
  // A raw_only response is not put through the round trip, since write_response builds data lines
  // from number, name and args alone.
  if (r.kind == ResponseKind::UntaggedData && r.raw_only) return {};
  std::string again = write_response(r);
  auto r2 = parse_response(again);
  if (!r2) return "written response does not parse: " + r2.error().text();
  if (std::string d = compare(r, r2.value()); !d.empty()) return "written response parses differently: " + d;
  return {};
}

struct FramedRun {
  std::vector<std::string> frames;
  std::string error;  // "" when none
  std::size_t buffered = 0;
};

// Drains every frame now available; false once the framer has failed.
bool drain(Framer& f, FramedRun& run, std::string& broken) {
  for (;;) {
    auto n = f.next();
    if (!n) {
      if (!starts_with(n.error().text(), "parse: ")) broken = "framer error without parse prefix";
      // Asking again after a failure must give the same error text: a failed framer may not
      // resume.
      auto again = f.next();
      if (again || again.error().text() != n.error().text()) broken = "framer error did not stay";
      run.error = n.error().text();
      return false;
    }
    if (!n.value()) return true;
    std::string_view b = n.value()->bytes();
    if (b.empty() || b.back() != '\n') broken = "frame does not end with a line end";
    run.frames.emplace_back(b);
  }
}

// Feeds the data in the given chunk sizes and drains after each feed, stopping at the first framer
// error. Sizes past the end are clipped: 10 bytes with chunks 4, 4, 4 are fed as 4, 4, 2.
FramedRun frame_in_chunks(std::string_view data, const std::vector<std::size_t>& chunks, std::string& broken) {
  Framer f(small_limits());
  FramedRun run;
  std::size_t at = 0;
  for (std::size_t c : chunks) {
    if (at >= data.size()) break;
    c = std::min(c, data.size() - at);
    f.feed(data.substr(at, c));
    at += c;
    if (!drain(f, run, broken)) return run;
  }
  if (at < data.size()) {
    f.feed(data.substr(at));
    if (!drain(f, run, broken)) return run;
  }
  run.buffered = f.buffered();
  return run;
}

std::string compare_runs(const FramedRun& a, const FramedRun& b, const char* how) {
  std::string prefix = std::string(how) + ": ";
  if (a.frames.size() != b.frames.size()) return prefix + "frame count differs";
  for (std::size_t i = 0; i < a.frames.size(); ++i)
    if (a.frames[i] != b.frames[i]) return prefix + "frame " + std::to_string(i) + " differs";
  if (a.error != b.error) return prefix + "end state differs";
  // After an error the runs may have stopped at different points of the input, so leftover bytes
  // are compared only for runs that reached the end.
  if (a.error.empty() && a.buffered != b.buffered) return prefix + "buffered bytes differ";
  return {};
}

// Builds a response from the fuzzer's bytes, with the Response it must parse to described alongside.
class Generator {
 public:
  explicit Generator(std::string_view d) : d_(d) {}

  // Past the end of the input each read gives 0, so generation finishes on any input, even an
  // empty one.
  std::uint8_t byte() { return at_ < d_.size() ? static_cast<std::uint8_t>(d_[at_++]) : 0; }
  bool more() const { return at_ < d_.size(); }

  // The first byte sets how many bytes to read, 0 to max_len. Bytes that allowed refuses are
  // consumed but dropped, so the result can be shorter than that count.
  std::string text(std::size_t max_len, bool (*allowed)(unsigned char)) {
    std::size_t n = byte() % (max_len + 1);
    std::string s;
    for (std::size_t i = 0; i < n && more(); ++i) {
      unsigned char c = byte();
      if (allowed(c)) s.push_back(static_cast<char>(c));
    }
    return s;
  }

  // Values are kept in strings owned here, so the expected tree can use views like a parsed one.
  std::string_view keep(std::string s) { return store_.emplace_back(std::move(s)); }

  // Builds one value and records in deepest the greatest depth at which a list was made. With the
  // caller starting at depth 1, a list inside a list gives deepest 2.
  Value value(std::size_t depth, std::size_t& deepest) {
    Value v;
    std::uint8_t k = byte() % 7;
    // From depth 40 on the value is forced to Nil, which ends the recursion; lists therefore occur
    // at depths up to 39.
    if (depth >= 40) k = 4;
    switch (k) {
      case 0: v.kind = Value::Kind::Atom; v.text = keep(atom()); break;
      case 1: {
        v.kind = Value::Kind::Number;
        std::uint64_t n = 0;
        // Reads 0 to 8 bytes, high byte first, so the number fits 64 bits: width 2 with bytes 1
        // and 2 gives 1 * 256 + 2 = 258, width 0 gives 0.
        for (int i = 0, w = byte() % 9; i < w; ++i) n = (n << 8) | byte();
        v.number = n;
        v.text = keep(std::to_string(n));
        break;
      }
      case 2: {
        std::string s = text(40, [](unsigned char) { return true; });
        // CR, LF and NUL make the value a literal. The explicit length 3 keeps the NUL in the
        // search set, where a plain C string would end.
        bool plain = s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
        v.kind = plain ? Value::Kind::Quoted : Value::Kind::Literal;
        v.text = keep(std::move(s));
        break;
      }
      case 3: v.kind = Value::Kind::Literal; v.text = keep(text(60, [](unsigned char) { return true; })); break;
      case 4: v.kind = Value::Kind::Nil; break;
      case 5: v.kind = Value::Kind::Atom; v.text = keep(section()); break;
      default: {
        v.kind = Value::Kind::List;
        deepest = std::max(deepest, depth);
        for (std::size_t i = 0, n = byte() % 5; i < n && more(); ++i) v.items.push_back(value(depth + 1, deepest));
        break;
      }
    }
    return v;
  }

  std::string atom() {
    static constexpr std::string_view first = "ABCXYZabcxyz\\$";
    static constexpr std::string_view rest = "ABCXYZabcxyz0123456789.-_:+%*!#&'/=\\$\xc3\xa9";
    std::string s(1, first[byte() % first.size()]);
    for (std::size_t i = 0, n = byte() % 12; i < n; ++i) s.push_back(rest[byte() % rest.size()]);
    if (s.size() == 3 && (s[0] == 'N' || s[0] == 'n') && (s[1] == 'I' || s[1] == 'i') && (s[2] == 'L' || s[2] == 'l'))
      s += "X";
    return s;
  }

  // Builds a section key that must parse as one atom although some parts hold spaces, parentheses
  // or quotes. Bytes 1, 4, 1, 5 give BODY[HEADER.FIELDS (TO CC)]<5>.
  std::string section() {
    static constexpr std::string_view parts[] = {"",       "HEADER", "TEXT", "1.2",  "HEADER.FIELDS (TO CC)",
                                                 "1.MIME", "2",      "HEADER.FIELDS.NOT (X-A \"X-B\")"};
    std::string s = (byte() & 1) ? "BODY[" : "BINARY[";
    s += parts[byte() % std::size(parts)];
    s += ']';
    if (byte() & 1) s += "<" + std::to_string(byte()) + ">";
    return s;
  }

  static bool text_char(unsigned char c) { return c != '\r' && c != '\n'; }

  Generator(const Generator&) = delete;

 private:
  std::string_view d_;
  std::size_t at_ = 0;
  // A deque leaves existing elements in place when it grows at the end, so views from keep() stay
  // valid; a vector could move its strings and leave the views dangling.
  std::deque<std::string> store_;
};

}  // namespace

// Frames are taken until the framer fails or wants more bytes. A frame the parser refuses is
// skipped and the next is tried, while a failed framer ends the loop. Each parsed response is
// checked before decode, which takes it over by move.
std::string check_response(std::string_view data) {
  std::string broken;
  Framer f(small_limits());
  f.feed(data);
  for (int guard = 0; guard < 100000; ++guard) {
    auto n = f.next();
    if (!n) {
      if (!starts_with(n.error().text(), "parse: ")) return "framer error without parse prefix";
      break;
    }
    if (!n.value()) break;
    auto r = parse_response(std::move(*n.value()));
    if (!r) {
      if (!starts_with(r.error().text(), "parse: ")) return "parser error without parse prefix";
      continue;
    }
    if (std::string e = check_parsed(r.value()); !e.empty()) return e;
    auto d = decode(std::move(r).value());
    if (!d && !starts_with(d.error().text(), "parse: ")) return "decoder error without parse prefix";
  }
  // The parser also meets the bytes unframed.
  auto direct = parse_response(data);
  if (direct) {
    if (std::string e = check_parsed(direct.value()); !e.empty()) return "unframed: " + e;
    (void)decode(std::move(direct).value());
  }
  return broken;
}

std::string check_chunking(std::string_view data) {
  std::string broken;
  FramedRun whole = frame_in_chunks(data, {data.size()}, broken);
  if (!broken.empty()) return broken;
  if (data.size() <= 4096) {
    FramedRun bytes = frame_in_chunks(data, std::vector<std::size_t>(data.size(), 1), broken);
    if (!broken.empty()) return broken;
    if (std::string d = compare_runs(whole, bytes, "one byte at a time"); !d.empty()) return d;
  }
  SplitMix rng{hash_bytes(data)};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::size_t> chunks;
    // The rounds try small, medium and large chunks: the cap is drawn from 1 to 8, then 1 to 300,
    // then 1 to 20000.
    std::size_t cap = 1 + rng.below(round == 0 ? 8 : round == 1 ? 300 : 20000);
    for (std::size_t sum = 0; sum < data.size();) {
      // Each chunk has at least one byte, so the sum grows and the loop ends; the last may
      // overshoot, which frame_in_chunks clips.
      std::size_t c = 1 + rng.below(cap);
      chunks.push_back(c);
      sum += c;
    }
    FramedRun run = frame_in_chunks(data, chunks, broken);
    if (!broken.empty()) return broken;
    if (std::string d = compare_runs(whole, run, "random chunks"); !d.empty()) return d;
  }
  return {};
}

// Fills expected and wire side by side from the same choices, then sends wire through framer and
// parser and compares the result with expected. Shape 0 gives a continuation, 1 a status line, 2
// and 3 data, so data comes up for half of the possible first bytes.
std::string check_roundtrip(std::string_view data) {
  Generator g(data);
  Response expected;
  std::string wire;
  std::size_t deepest = 0;
  std::uint8_t shape = g.byte() % 4;
  static constexpr StatusWord words[] = {StatusWord::Ok, StatusWord::No, StatusWord::Bad, StatusWord::Bye,
                                         StatusWord::Preauth};
  if (shape == 0) {
    expected.kind = ResponseKind::Continuation;
    expected.text = g.keep(g.text(80, Generator::text_char));
    wire = "+ " + std::string(expected.text) + "\r\n";
  } else if (shape == 1) {
    bool tagged = g.byte() & 1;
    expected.kind = tagged ? ResponseKind::Tagged : ResponseKind::UntaggedStatus;
    expected.tag = tagged ? g.keep("A" + std::to_string(g.byte())) : std::string_view{};
    // A tagged response takes one of the first three words, OK, NO or BAD; BYE and PREAUTH are
    // drawn for untagged ones only.
    expected.status = words[g.byte() % (tagged ? 3 : 5)];
    wire = tagged ? std::string(expected.tag) : "*";
    wire += ' ';
    wire += status_text(expected.status);
    std::string text = g.text(80, Generator::text_char);
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    if (g.byte() & 1) {
      ResponseCode code;
      std::string name = g.atom();
      // A ] in the arguments would close the code early, so it is left out.
      std::string args = g.text(30, [](unsigned char c) { return c != '\r' && c != '\n' && c != ']'; });
      args.erase(0, args.find_first_not_of(' ') == std::string::npos ? args.size() : args.find_first_not_of(' '));
      code.name = g.keep(name);
      code.args = g.keep(args);
      wire += " [" + name + (args.empty() ? "" : " " + args) + "]";
      // Whether the arguments parse as values is not worked out here but asked of the parser, so
      // the later comparison tests only that it answers the same for the full line.
      auto probe = parse_response("* OK [" + name + (args.empty() ? "" : " " + args) + "]\r\n");
      code.values_ok = probe && probe->code && probe->code->values_ok;
      expected.code = std::move(code);
    } else if (!text.empty() && text[0] == '[') {
      // Without a code, a text that starts with [ would be read as one, so [x is sent as (x.
      text[0] = '(';
    }
    expected.text = g.keep(text);
    if (!text.empty()) wire += " " + text;
    wire += "\r\n";
  } else {
    // Keywords the decoders serve: their arguments must parse (unknown ones would fall back to raw).
    static constexpr std::string_view names[] = {"FETCH", "SEARCH", "LIST", "STATUS"};
    expected.kind = ResponseKind::UntaggedData;
    if (g.byte() & 1) expected.number = g.byte();
    expected.name = names[g.byte() % std::size(names)];
    wire = "*";
    if (expected.number) wire += " " + std::to_string(*expected.number);
    wire += " " + std::string(expected.name);
    for (std::size_t i = 0, n = g.byte() % 6; i < n && g.more(); ++i) {
      expected.args.push_back(g.value(1, deepest));
      wire += ' ';
      write_value(wire, expected.args.back());
    }
    wire += "\r\n";
  }

  // Framed in random chunks: exactly one frame, byte for byte.
  SplitMix rng{hash_bytes(data)};
  // This framer keeps its default limits instead of small_limits(), since a refusal counts as a
  // failure here.
  Framer f;
  std::optional<Frame> frame;
  for (std::size_t at = 0; at < wire.size();) {
    std::size_t c = std::min(wire.size() - at, 1 + rng.below(64));
    f.feed(std::string_view(wire).substr(at, c));
    at += c;
    auto n = f.next();
    if (!n) return "framer refused a generated response: " + n.error().text();
    if (n.value()) {
      if (frame || at != wire.size()) return "generated response framed early";
      frame = std::move(n.value());
    }
  }
  if (!frame) return "generated response not framed";
  if (frame->bytes() != wire) return "frame differs from the generated response";
  if (f.buffered() != 0) return "bytes left after the generated response";

  auto r = parse_response(std::move(*frame));
  // Lists deeper than the parser's default limit must be refused with this exact error, and the
  // check ends there because there is no tree to compare.
  if (deepest > ParseLimits{}.max_depth) {
    if (r) return "too deep a list was accepted";
    if (r.error().text() != "parse: lists nested too deep") return "too deep a list: " + r.error().text();
    return {};
  }
  if (!r) return "generated response does not parse: " + r.error().text();
  if (std::string d = compare(expected, r.value()); !d.empty()) return "generated response parses differently: " + d;
  (void)decode(std::move(r).value());
  return {};
}

}  // namespace pelory::imap::codec::fuzzing
