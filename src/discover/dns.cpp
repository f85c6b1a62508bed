/*
 * Asks DNS for a domain's mail exchangers and its IMAP and submission services, and reduces the
 * records to ordered names and one server per protocol. Each question opens its own c-ares
 * channel, is driven to its end by a poll loop on the calling thread, and yields raw answer bytes
 * that a record-specific parser then reads. Nothing but the library initialisation is shared
 * between calls. A failed query looks the same as one without records.
 */
#include "discover/dns.h"

#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <memory>

#include "core/utf8.h"
#include "discover/domain.h"

namespace pelory::discover {

namespace {

constexpr int kClassIn = 1;
constexpr int kTypeMx = 15;
constexpr int kTypeSrv = 33;

// The static runs the initialisation once, even with several threads arriving together, and a
// failure is remembered for the life of the process.
bool library_ready() {
  static const bool ok = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
  return ok;
}

struct ChannelDeleter {
  void operator()(ares_channel c) const { ares_destroy(c); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

Channel open_channel(const ResolverSettings& settings) {
  if (!library_ready()) return nullptr;
  // With an option mask of 0 no field of options is read, so c-ares takes the system's
  // configuration.
  ares_channel raw = nullptr;
  ares_options options{};
  if (ares_init_options(&raw, &options, 0) != ARES_SUCCESS) return nullptr;
  // Owned from here on, so the early return for an unreadable server list still destroys the
  // channel.
  Channel channel(raw);
  if (!settings.server.empty() && ares_set_servers_ports_csv(raw, settings.server.c_str()) != ARES_SUCCESS)
    return nullptr;
  return channel;
}

struct Pending {
  bool done = false;
  std::optional<std::string> answer;
};

// Called by c-ares for success and failure alike; done is set in both cases because the loop in
// query ends on nothing else. The buffer belongs to c-ares and is gone after the callback, so it
// is copied, by length because DNS messages contain zero bytes.
void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* p = static_cast<Pending*>(arg);
  p->done = true;
  if (status == ARES_SUCCESS && abuf && alen > 0) p->answer.emplace(reinterpret_cast<char*>(abuf), alen);
}

// One query, driven to its end on this thread; the raw answer, or none when it failed.
std::optional<std::string> query(std::string_view name, int type, const ResolverSettings& settings) {
  Channel channel = open_channel(settings);
  if (!channel) return std::nullopt;
  Pending pending;
  const std::string qname(name);
  ares_query(channel.get(), qname.c_str(), kClassIn, type, &on_answer, &pending);
  // ares_query may already have called back before returning, hence the test before the first
  // wait. Leaving only when done is set also means that c-ares no longer holds the pointer to
  // pending.
  while (!pending.done) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int mask = ares_getsock(channel.get(), socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    // The sockets are asked for again in each round, since c-ares may open or close some while
    // processing, for example when it falls back to TCP.
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events) fds[n++] = pollfd{socks[i], events, 0};
    }
    timeval tv{};
    timeval* left = ares_timeout(channel.get(), nullptr, &tv);
    // 2 s and 500000 us give 2500 ms. Less than a millisecond becomes 0, so poll returns at once;
    // without a pending time-out the wait is one second.
    int wait_ms = left ? static_cast<int>(left->tv_sec * 1000 + left->tv_usec / 1000) : 1000;
    int ready = poll(fds, n, wait_ms);
    if (ready <= 0) {
      ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(channel.get(), r, w);
    }
  }
  return pending.answer;
}

}  // namespace

std::vector<MxRecord> query_mx(std::string_view name, const ResolverSettings& settings) {
  std::vector<MxRecord> out;
  auto answer = query(name, kTypeMx, settings);
  if (!answer) return out;
  ares_mx_reply* list = nullptr;
  if (ares_parse_mx_reply(reinterpret_cast<const unsigned char*>(answer->data()), static_cast<int>(answer->size()),
                          &list) != ARES_SUCCESS)
    return out;
  // The names are copied into strings here, before ares_free_data releases the whole list.
  for (ares_mx_reply* r = list; r; r = r->next) out.push_back({r->host ? r->host : "", r->priority});
  ares_free_data(list);
  return out;
}

std::vector<SrvRecord> query_srv(std::string_view name, const ResolverSettings& settings) {
  std::vector<SrvRecord> out;
  auto answer = query(name, kTypeSrv, settings);
  if (!answer) return out;
  ares_srv_reply* list = nullptr;
  if (ares_parse_srv_reply(reinterpret_cast<const unsigned char*>(answer->data()), static_cast<int>(answer->size()),
                           &list) != ARES_SUCCESS)
    return out;
  for (ares_srv_reply* r = list; r; r = r->next) out.push_back({r->host ? r->host : "", r->priority, r->port});
  ares_free_data(list);
  return out;
}

// Preferences 20, 10, 10 come out as the two tens in answer order, then the twenty. The UTF-8
// check matters because these names go into the JSON answer unnormalised.
std::vector<std::string> mx_names(std::vector<MxRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
  std::vector<std::string> names;
  for (auto& r : records)
    if (!r.exchange.empty() && core::utf8_clean(r.exchange, core::Utf8Nul::allowed)) names.push_back(std::move(r.exchange));
  return names;
}

// A record that cannot be used gives way to the next by priority: port 0 at priority 1 loses to a
// good host at priority 5. The security word is the caller's, as the record itself says nothing
// about it.
std::optional<DiscoveredServer> pick_srv(std::vector<SrvRecord> records, std::string_view security) {
  std::stable_sort(records.begin(), records.end(),
                   [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
  for (const auto& r : records) {
    if (r.port == 0) continue;
    auto host = normalise_domain(r.target);  // "." (no service) is refused here
    if (!host) continue;
    return DiscoveredServer{std::move(*host), r.port, std::string(security), std::nullopt};
  }
  return std::nullopt;
}

std::optional<DiscoveredServer> srv_lookup(std::string_view service, std::string_view domain,
                                           std::string_view security, const ResolverSettings& settings) {
  // "_imaps" and "example.org" ask for "_imaps._tcp.example.org".
  std::string name = std::string(service) + "._tcp." + std::string(domain);
  return pick_srv(query_srv(name, settings), security);
}

DnsFindings dns_lookups(std::string_view domain, const ResolverSettings& settings) {
  DnsFindings f;
  f.mx = mx_names(query_mx(domain, settings));
  f.imap = srv_lookup("_imaps", domain, "ssl", settings);
  // The STARTTLS service is asked for only when the TLS one gave no usable server, so a domain
  // costs three to five queries, one after the other.
  if (!f.imap) f.imap = srv_lookup("_imap", domain, "starttls", settings);
  f.smtp = srv_lookup("_submissions", domain, "ssl", settings);
  if (!f.smtp) f.smtp = srv_lookup("_submission", domain, "starttls", settings);
  return f;
}

}  // namespace pelory::discover
