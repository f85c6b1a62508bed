#pragma once
// MX and SRV lookups through c-ares. Every call here blocks: run it on core::blocking_pool().
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/types.h"

namespace pelory::discover {

struct ResolverSettings {
  // Empty: the system's resolver configuration. Tests give their own DNS server as "ADDRESS:PORT".
  std::string server;
};

struct MxRecord {
  std::string exchange;
  std::uint16_t preference = 0;
};

struct SrvRecord {
  std::string target;  // "" for the root name "." (no service)
  std::uint16_t priority = 0;
  std::uint16_t port = 0;
};

// The records of the answer in the order they came; empty when the query fails or answers nothing.
std::vector<MxRecord> query_mx(std::string_view name, const ResolverSettings& settings);
std::vector<SrvRecord> query_srv(std::string_view name, const ResolverSettings& settings);

// The exchange names by preference, smallest first, answer order kept among equals; empty or non-UTF-8 names
// are left out.
std::vector<std::string> mx_names(std::vector<MxRecord> records);
// The first record by priority (stably; the weight is not used) with a usable target and a port other than 0.
std::optional<DiscoveredServer> pick_srv(std::vector<SrvRecord> records, std::string_view security);

// service "._tcp." domain, queried and picked.
std::optional<DiscoveredServer> srv_lookup(std::string_view service, std::string_view domain,
                                           std::string_view security, const ResolverSettings& settings);

struct DnsFindings {
  std::vector<std::string> mx;
  std::optional<DiscoveredServer> imap;
  std::optional<DiscoveredServer> smtp;
};

// MX, then _imaps/_imap, then _submissions/_submission, one after the other on the calling thread.
DnsFindings dns_lookups(std::string_view domain, const ResolverSettings& settings);

}  // namespace pelory::discover
