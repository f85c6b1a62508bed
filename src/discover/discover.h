#pragma once
// Mail-settings discovery: what a mail domain publishes about its servers, gathered side by side and never
// chosen between. Nothing here fails; what cannot be found is empty or null.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "discover/dns.h"
#include "discover/types.h"

namespace pelory::discover {

// The program uses the defaults: the system resolver, the system's roots, the system proxy. Tests point the
// resolver at their own DNS server and the autoconfig hosts at a local HTTPS server.
struct DiscoverySettings {
  ResolverSettings dns;
  std::string ca_file;                  // a PEM file of roots to trust (tests: the test CA)
  std::vector<std::string> connect_to;  // libcurl connect-to entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
  bool system_proxy = true;
  std::chrono::milliseconds request_timeout{5000};  // each autoconfig request, body included
};

inline constexpr std::size_t kMaxAutoconfigBytes = 65536;
inline constexpr long kMaxAutoconfigRedirects = 2;

// The two autoconfig URLs of a normalised domain, in the order they are tried.
std::vector<std::string> autoconfig_urls(std::string_view domain);

// The servers of one autoconfig document; a pair with neither member when it names no usable server.
ServerPair read_autoconfig_document(std::string_view text);

// The first autoconfig URL whose document names a usable server; an empty pair when none does.
core::Task<ServerPair> fetch_autoconfig(std::string domain, DiscoverySettings settings);

// The DNS lookups on the blocking pool and the autoconfig requests at the same time. A domain that fails
// normalise_domain answers the empty result without any lookup.
core::Task<DiscoveryResult> discover_mail_settings(std::string domain, DiscoverySettings settings);

}  // namespace pelory::discover
