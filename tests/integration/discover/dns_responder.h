/*
 * Plays the DNS server by hand-building reply packets over a loopback socket. The constructor
 * binds the socket and starts one thread, which reads a query, looks it up in a table and sends
 * the reply until the destructor stops it. Tests fill the table from their own thread and read
 * back the questions, so both are guarded by one mutex. Records should be in place before the
 * query is sent, since a name not yet in the table is answered as nonexistent.
 */
#pragma once
// A UDP DNS responder on 127.0.0.1 for these tests: answers each (name, type) with the records it was given,
// in exactly that order, and NXDOMAIN for anything else. It records every question it was asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelory::discover::testing {

// rdata is already in wire form and is sent as it stands. The type is the record's own and may
// differ from the one asked for.
struct DnsRecord {
  std::uint16_t type = 0;
  std::string rdata;
};

// High byte first, as DNS wants it: 0x8180 goes out as 0x81, 0x80.
inline void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Wire form of a name; "." is the root alone.
inline std::string encode_name(const std::string& name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t dot = name.find('.', pos);
    if (dot == std::string::npos) dot = name.size();
    // Each label is preceded by its length, so mx.test becomes 2 mx 4 test 0. Empty labels are
    // skipped, which makes a trailing dot harmless and leaves just the closing zero for the root.
    // Labels must stay within the 63 bytes DNS allows, as nothing here checks it.
    if (dot > pos) {
      out.push_back(static_cast<char>(dot - pos));
      out.append(name, pos, dot - pos);
    }
    pos = dot + 1;
  }
  out.push_back('\0');
  return out;
}

inline DnsRecord mx(std::uint16_t preference, const std::string& exchange) {
  std::string r;
  put16(r, preference);
  r += encode_name(exchange);
  return {15, r};
}

inline DnsRecord srv(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, const std::string& target) {
  std::string r;
  put16(r, priority);
  put16(r, weight);
  put16(r, port);
  r += encode_name(target);
  return {33, r};
}

inline DnsRecord a_record() { return {1, std::string("\x7f\x00\x00\x01", 4)}; }

class DnsResponder {
 public:
  // port 0: any free port.
  explicit DnsResponder(std::uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    // With port 0 the system has picked the port during bind, so it is read back here for
    // address().
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses the socket at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    stop_ = true;
    // The thread must be gone before the socket is closed, since it may still be polling it. It
    // notices stop_ within about 50 ms when idle.
    thread_.join();
    close(fd_);
  }
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  // "127.0.0.1:PORT", as the resolver settings take it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The answer records of a question; name in lower case, no trailing dot. Records of another type may be mixed in.
  void answer(const std::string& name, std::uint16_t type, std::vector<DnsRecord> records) {
    std::lock_guard lock(mutex_);
    // Replaces earlier records of the same question. An empty list still makes the name known, so
    // the reply is a success without answers and not NXDOMAIN.
    table_[{name, type}] = std::move(records);
  }

  std::vector<std::pair<std::string, std::uint16_t>> questions() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[1500];
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
      // The shortest query: 12 bytes of header, 1 for the root name, and 2 each for type and
      // class.
      if (n < 17) continue;
      std::string q(buf, static_cast<std::size_t>(n));
      // The question: labels from byte 12, then type and class.
      std::string name;
      std::size_t pos = 12;
      while (pos < q.size() && q[pos] != 0) {
        std::size_t len = static_cast<unsigned char>(q[pos]);
        if (!name.empty()) name += '.';
        name.append(q, pos + 1, len);
        pos += len + 1;
      }
      // pos is at the zero that ends the name; with type and class after it the question takes 5
      // more bytes. A cut-off packet gets no reply and isn't recorded.
      if (pos + 5 > q.size()) continue;
      const std::size_t question_end = pos + 5;
      std::uint16_t type = static_cast<std::uint16_t>((static_cast<unsigned char>(q[pos + 1]) << 8) |
                                                      static_cast<unsigned char>(q[pos + 2]));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

      std::vector<DnsRecord> records;
      bool known = false;
      {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(name, type);
        auto it = table_.find({name, type});
        if (it != table_.end()) {
          known = true;
          records = it->second;
        }
      }
      std::string out = q.substr(0, 2);  // the id
      // Both values mark a reply with recursion desired and available; the last digit is the
      // result code, 0 for success and 3 for NXDOMAIN. The four counts follow: one question, the
      // answers, and two empty sections.
      put16(out, known ? 0x8180 : 0x8183);
      put16(out, 1);
      put16(out, static_cast<std::uint16_t>(records.size()));
      put16(out, 0);
      put16(out, 0);
      out.append(q, 12, question_end - 12);
      for (const auto& r : records) {
        // A compression pointer: the two top bits mark it, and the rest is offset 12, where the
        // question starts right after the header. Then come type, class IN, a lifetime of 60
        // seconds in four bytes, and the length of the data.
        put16(out, 0xC00C);  // the question's name
        put16(out, r.type);
        put16(out, 1);
        put16(out, 0);
        put16(out, 60);
        put16(out, static_cast<std::uint16_t>(r.rdata.size()));
        out += r.rdata;
      }
      sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint16_t>, std::vector<DnsRecord>> table_;
  std::vector<std::pair<std::string, std::uint16_t>> asked_;
  std::thread thread_;
};

}  // namespace pelory::discover::testing
