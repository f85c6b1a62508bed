#pragma once
// What discovery answers: the domain's mail exchangers and the servers found in autoconfig and SRV records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelory::discover {

struct DiscoveredServer {
  std::string host;
  std::uint16_t port = 0;  // never 0
  std::string security;    // "ssl", "starttls" or "none"
  std::optional<std::string> username;

  bool operator==(const DiscoveredServer&) const = default;
};

struct ServerPair {
  std::optional<DiscoveredServer> imap;
  std::optional<DiscoveredServer> smtp;

  bool operator==(const ServerPair&) const = default;
};

struct DiscoveryResult {
  std::vector<std::string> mx;  // most preferred first
  ServerPair autoconfig;
  ServerPair srv;
};

// {host, port, security, username}, {imap, smtp} and {mx, autoconfig, srv}, in these orders.
nlohmann::ordered_json to_json(const std::optional<DiscoveredServer>& server);
nlohmann::ordered_json to_json(const ServerPair& pair);
nlohmann::ordered_json to_json(const DiscoveryResult& result);

}  // namespace pelory::discover
