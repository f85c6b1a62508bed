/*
 * Converts bytes to Base64 and back, and checks a text without decoding it. Encoding looks up two
 * symbols at a time, and encode_url adapts that result to the other alphabet. Strict decoding
 * happens in decode_into, which passes chunks to a callback; decode gathers them into one string.
 * The decoders share the idea of a 256-entry table that gives a symbol's 6-bit value or an invalid
 * mark.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace pelory::core::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Symbol values are 0 to 63, so this bit is free and survives when several lookups are ORed
// together.
constexpr unsigned char kInvalid = 0x80;

constexpr std::array<unsigned char, 256> make_table(const char* alphabet) {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return t;
}
constexpr std::array<unsigned char, 256> kTable = make_table(kAlphabet);
constexpr std::array<unsigned char, 256> kUrlTable = make_table(kUrlAlphabet);

// Range tests rather than table lookups, so that the compiler can check many bytes at once.
constexpr std::size_t kCheckBlock = 64;
// The cast to unsigned char wraps bytes below the range to large values, so one compare tests both
// ends: '@' minus 'A' becomes 255, which is not below 26. There is no early exit, as that would
// hinder vectorising.
bool block_in_alphabet(const unsigned char* s) {
  unsigned bad = 0;
  for (std::size_t k = 0; k < kCheckBlock; ++k) {
    const unsigned char c = s[k];
    const bool ok = static_cast<unsigned char>(c - 'A') < 26 || static_cast<unsigned char>(c - 'a') < 26 ||
                    static_cast<unsigned char>(c - '0') < 10 || c == '+' || c == '/';
    bad |= !ok;
  }
  return bad == 0;
}

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", unsigned(byte), offset);
}

}  // namespace

namespace {
// Two symbols per lookup: each 12-bit half of a 3-byte group.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs{} {
    for (unsigned v = 0; v < 4096; ++v) {
      pairs[v][0] = kAlphabet[v >> 6];
      pairs[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;
}  // namespace

void encode(const unsigned char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // "Man" is 0x4D616E; its halves 0x4D6 and 0x16E give "TW" and "Fu".
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    std::memcpy(out, kPairs.pairs[v >> 12], 2);
    std::memcpy(out + 2, kPairs.pairs[v & 0xfff], 2);
    out += 4;
  }
  if (n - i == 1) {
    // Eight bits fill one symbol and two bits of the next, the rest being zero: "M" becomes
    // "TQ==".
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (n - i == 2) {
    // Sixteen bits need three symbols, the last with two zero bits at its end: "Ma" becomes
    // "TWE=".
    std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  }
}

std::string encode(std::string_view bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(encoded_size(bytes.size()), '\0');
  encode(bytes.data(), bytes.size(), out.data());
  return out;
}

std::string encode_url(std::string_view bytes) {
  std::string out = encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> decode_url(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const unsigned v = kUrlTable[static_cast<unsigned char>(c)];
    if (v & kInvalid) return std::nullopt;
    // Bits already written out stay in acc and are shifted off its top; only the lowest `bits`
    // bits still count. Over four symbols that number goes 6, 4, 2, 0.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  if (bits >= 6) return std::nullopt;  // one lone symbol cannot end a Base64 text
  // The 2 or 4 bits left over must be zero, so that each content has one spelling: "TQ" is taken,
  // "TR" is not.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> decode_into(std::string_view text, const std::function<bool(std::string_view)>& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Data symbols run up to the first "="; everything from there on must be padding.
  const void* eq = n ? std::memchr(s, '=', n) : nullptr;
  const std::size_t data = eq ? std::size_t(static_cast<const unsigned char*>(eq) - s) : n;
  // Full groups of four are decoded in the loop; the last two or three symbols wait until the
  // padding has been checked.
  const std::size_t whole = data - data % 4;

  // A chunk is 65536 symbols, which decode to 49152 bytes on the stack.
  constexpr std::size_t kChunkQuanta = 16384;
  std::array<char, kChunkQuanta * 3> buf;
  std::size_t i = 0;
  bool wanted = true;
  while (i < whole && wanted) {
    const std::size_t end = std::min(whole, i + kChunkQuanta * 4);
    char* o = buf.data();
    for (; i < end; i += 4) {
      const unsigned a = kTable[s[i]], b = kTable[s[i + 1]], c = kTable[s[i + 2]], d = kTable[s[i + 3]];
      if ((a | b | c | d) & kInvalid) {
        // The loop needs no end test, since one of these four symbols is known to be invalid.
        // Bytes decoded in the current chunk are not handed out.
        for (std::size_t k = i;; ++k)
          if (kTable[s[k]] & kInvalid) return invalid_symbol(s[k], k);
      }
      const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
      *o++ = char(v >> 16);
      *o++ = char(v >> 8);
      *o++ = char(v);
    }
    wanted = out(std::string_view(buf.data(), std::size_t(o - buf.data())));
  }
  if (!wanted) {
    // Checking only, a block at a time; the exact offset is looked for when a block fails.
    while (i + kCheckBlock <= whole && block_in_alphabet(s + i)) i += kCheckBlock;
    for (; i < whole; ++i)
      if (kTable[s[i]] & kInvalid) return invalid_symbol(s[i], i);
  }
  // The symbols after the last full group are checked before the length, so a bad symbol is
  // reported ahead of a wrong length.
  for (std::size_t k = whole; k < data; ++k)
    if (kTable[s[k]] & kInvalid) return invalid_symbol(s[k], k);
  for (std::size_t k = data; k < n; ++k) {
    if (s[k] == '=') continue;
    // Data after a "=": the padding is what is out of place.
    if (!(kTable[s[k]] & kInvalid)) return invalid_symbol('=', data);
    return invalid_symbol(s[k], k);
  }

  const std::size_t rest = data % 4;
  // A single left-over symbol holds six bits, too few for a byte.
  if (rest == 1) return fmt::format("Invalid input length: {}", data);
  // Two left-over symbols need two "=", three need one, and none allows none.
  if (n - data != (4 - rest) % 4) return std::string("Invalid padding");
  if (rest == 2) {
    const unsigned a = kTable[s[whole]], b = kTable[s[whole + 1]];
    // The low four bits lie past the last byte and must be zero: "TR==" fails with symbol 82,
    // offset 1. This is checked even when the callback wants no more.
    if (b & 0x0f) return fmt::format("Invalid last symbol {}, offset {}.", unsigned(s[whole + 1]), whole + 1);
    const char byte = char((a << 2) | (b >> 4));
    if (wanted) out(std::string_view(&byte, 1));
  } else if (rest == 3) {
    const unsigned a = kTable[s[whole]], b = kTable[s[whole + 1]], c = kTable[s[whole + 2]];
    // Here two bits are spare: "TWE=" passes, "TWF=" does not.
    if (c & 0x03) return fmt::format("Invalid last symbol {}, offset {}.", unsigned(s[whole + 2]), whole + 2);
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    const char bytes[2] = {char(v >> 16), char(v >> 8)};
    if (wanted) out(std::string_view(bytes, 2));
  }
  return std::nullopt;
}

core::Result<std::string> decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  // A value from decode_into is the reason for a failure, so the bytes gathered so far are dropped
  // with it.
  if (auto why = decode_into(text, [&](std::string_view chunk) {
        bytes.append(chunk);
        return true;
      }))
    return core::AppError::parse(std::move(*why));
  return bytes;
}

std::optional<std::size_t> canonical_length_without_breaks(std::string_view text) {
  // One branch-free pass classifies the bytes; the padding is then checked from the end.
  enum : std::uint8_t { letter = 0, line_break = 1, pad = 2, other = 4 };
  static constexpr std::array<std::uint8_t, 256> kind = [] {
    std::array<std::uint8_t, 256> k{};
    k.fill(other);
    for (int c = 0; c < 256; ++c)
      if (kTable[c] != kInvalid) k[c] = letter;
    k['\r'] = k['\n'] = line_break;
    k['='] = pad;
    return k;
  }();
  // The kinds are separate bits, so ORing them records which ones occurred without a branch.
  std::uint8_t seen = 0;
  std::size_t breaks = 0, pads = 0, i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: the signed compares leave bytes past ASCII outside every range. Each lane counts its
  // line breaks and padding (a match is -1) up to 255, then the lanes are summed.
  const auto in = [](__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const auto lane_sum = [](__m128i counts) {
    // Adds the 16 lanes as two sums of eight, each at most 8 * 255 = 2040, so the low 32 bits of
    // each half hold it.
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  };
  while (i + 16 <= text.size()) {
    __m128i break_counts = _mm_setzero_si128(), pad_counts = _mm_setzero_si128();
    // A lane is one byte wide and gains at most one per step; a 256th step could wrap it to zero.
    for (int step = 0; step < 255 && i + 16 <= text.size(); ++step, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i breaks_here = _mm_or_si128(is(v, '\r'), is(v, '\n'));
      const __m128i pads_here = is(v, '=');
      const __m128i letters = _mm_or_si128(_mm_or_si128(in(v, 'A', 'Z'), in(v, 'a', 'z')),
                                           _mm_or_si128(in(v, '0', '9'), _mm_or_si128(is(v, '+'), is(v, '/'))));
      const __m128i known = _mm_or_si128(letters, _mm_or_si128(breaks_here, pads_here));
      // One mask bit per byte: 0xFFFF means that all sixteen were recognised.
      if (_mm_movemask_epi8(known) != 0xFFFF) return std::nullopt;
      break_counts = _mm_sub_epi8(break_counts, breaks_here);
      pad_counts = _mm_sub_epi8(pad_counts, pads_here);
    }
    breaks += lane_sum(break_counts);
    pads += lane_sum(pad_counts);
  }
#endif
  // Takes the last bytes, fewer than 16 after the SSE2 loop, or the whole text without SSE2.
  for (; i < text.size(); ++i) {
    const std::uint8_t k = kind[static_cast<unsigned char>(text[i])];
    seen |= k;
    breaks += k == line_break;
    pads += k == pad;
  }
  if (seen & other) return std::nullopt;
  // For "TW\r\nE=" the size 6 less 2 breaks gives length 4, and less 1 pad gives n = 3.
  const std::size_t length = text.size() - breaks, n = length - pads;
  if (length % 4 != 0 || pads != (4 - n % 4) % 4) return std::nullopt;
  // The padding ends the text, and the last letter before it carries no bits past the last byte.
  std::size_t trailing = 0;
  i = text.size();
  // Walks back over line breaks until all the padding is found; a letter met sooner means that a
  // "=" stands before data.
  while (i > 0 && trailing < pads) {
    const std::uint8_t k = kind[static_cast<unsigned char>(text[--i])];
    if (k == letter) return std::nullopt;
    trailing += k == pad;
  }
  // Without padding the last group is full and has no spare bits. An empty text, or one of line
  // breaks alone, answers 0 here.
  if (pads == 0) return length;
  while (i > 0 && kind[static_cast<unsigned char>(text[i - 1])] != letter) --i;
  if (i == 0) return std::nullopt;
  const int last = kTable[static_cast<unsigned char>(text[i - 1])];
  // One "=" leaves two spare bits in the last letter, two leave four.
  if ((last & (pads == 1 ? 0x3 : 0xF)) != 0) return std::nullopt;
  return length;
}


}  // namespace pelory::core::base64
