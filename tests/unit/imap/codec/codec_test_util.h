#pragma once
// Helpers shared by the codec tests: transcripts from the fuzz corpus and framing in chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "imap/codec/framer.h"
#include "imap/codec/parser.h"

namespace codec_test {

namespace codec = pelory::imap::codec;

inline std::filesystem::path source_dir() { return PELORY_SOURCE_DIR; }

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A server transcript of the corpus (real Dovecot answers, and hand-written quirks of other servers).
inline std::string transcript(std::string_view name) {
  std::string t = read_file(source_dir() / "tests/fuzz/corpus/response" / name);
  EXPECT_FALSE(t.empty()) << name;
  return t;
}

inline std::vector<std::string> transcript_names() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(source_dir() / "tests/fuzz/corpus/response"))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Framed {
  std::vector<std::string> frames;
  std::string error;
  std::size_t buffered = 0;
};

// Feeds data in the given chunk sizes (the last one repeated), taking frames after every chunk.
inline Framed frame(std::string_view data, std::vector<std::size_t> chunks = {}, codec::FramerLimits limits = {}) {
  if (chunks.empty()) chunks.push_back(data.size() == 0 ? 1 : data.size());
  codec::Framer f(limits);
  Framed out;
  std::size_t at = 0, i = 0;
  while (at < data.size() && out.error.empty()) {
    std::size_t c = std::min(chunks[std::min(i++, chunks.size() - 1)], data.size() - at);
    f.feed(data.substr(at, c));
    at += c;
    for (;;) {
      auto n = f.next();
      if (!n) {
        out.error = n.error().text();
        break;
      }
      if (!*n) break;
      out.frames.emplace_back((*n)->bytes());
    }
  }
  out.buffered = f.buffered();
  return out;
}

inline std::vector<std::size_t> random_chunks(std::size_t total, std::uint32_t seed, std::size_t max_chunk) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> d(1, max_chunk);
  std::vector<std::size_t> out;
  for (std::size_t sum = 0; sum < total;) sum += out.emplace_back(d(rng));
  return out;
}

inline codec::Response parse_ok(std::string_view bytes) {
  auto r = codec::parse_response(bytes);
  EXPECT_TRUE(r.ok()) << bytes << (r.ok() ? "" : " → " + r.error().text());
  if (!r.ok()) return {};
  return std::move(r).value();
}

}  // namespace codec_test
