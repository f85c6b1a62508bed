/*
 * Gathers what a domain publishes about its mail servers from two sources at once and turns the
 * outcome into JSON. A domain is normalised first, then the DNS lookups run as a blocking job
 * while the autoconfig URLs are tried one after the other on the coroutine side. Both halves turn
 * the failures they handle into empty findings, so one source coming up empty does not cost the
 * other's answer.
 */
#include "discover/discover.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "core/utf8.h"
#include "discover/autoconfig_reader.h"
#include "discover/domain.h"
#include "core/run_elsewhere.h"
#include "http/client.h"

namespace pelory::discover {

namespace {

// The DNS side; a pool task that throws delivers nothing, which reads as no records.
core::Task<DnsFindings> guarded_dns_lookups(std::string domain, ResolverSettings settings) {
  DnsFindings findings;
  // An exception leaving here would make the && in discover_mail_settings cancel the autoconfig
  // side and throw, losing both answers.
  try {
    auto job = [&domain, &settings] { return dns_lookups(domain, settings); };
    findings = co_await core::run_blocking(std::move(job));
  } catch (...) {
    findings = DnsFindings{};
  }
  co_return findings;
}

}  // namespace

std::vector<std::string> autoconfig_urls(std::string_view domain) {
  const std::string d(domain);
  return {"https://autoconfig." + d + "/mail/config-v1.1.xml",
          "https://" + d + "/.well-known/autoconfig/mail/config-v1.1.xml"};
}

// Comments go first, once for both reads, so a server element that is commented out is not found.
ServerPair read_autoconfig_document(std::string_view text) {
  const std::string plain = strip_xml_comments(text);
  return ServerPair{read_autoconfig_server(plain, "incomingServer", "imap"),
                    read_autoconfig_server(plain, "outgoingServer", "smtp")};
}

core::Task<ServerPair> fetch_autoconfig(std::string domain, DiscoverySettings settings) {
  for (const auto& url : autoconfig_urls(domain)) {
    http::Request req;
    req.url = url;
    // Each URL gets the full limit, so with the default 5000 ms two tries can take about 10
    // seconds.
    req.total_timeout = settings.request_timeout;
    req.max_body = kMaxAutoconfigBytes;  // checked after every piece, so a larger body stops downloading
    req.max_redirects = kMaxAutoconfigRedirects;
    req.https_only = true;  // a redirect elsewhere than https ends the request
    req.ca_file = settings.ca_file;
    req.connect_to = settings.connect_to;
    req.system_proxy = settings.system_proxy;

    auto response = co_await http::fetch(std::move(req));
    if (!response.ok()) continue;
    const http::Response& r = response.value();
    if (r.status < 200 || r.status > 299) continue;
    // Texts from the body end up in JSON strings, which must be UTF-8; a body that is not moves on
    // to the next URL.
    if (!core::utf8_clean(r.body, core::Utf8Nul::allowed)) continue;
    ServerPair pair = read_autoconfig_document(r.body);
    // One server is enough to stop: a first document with only imap is returned with smtp empty,
    // and the second URL is not asked to fill the gap.
    if (pair.imap || pair.smtp) co_return pair;
  }
  co_return ServerPair{};
}

core::Task<DiscoveryResult> discover_mail_settings(std::string domain, DiscoverySettings settings) {
  using namespace asio::experimental::awaitable_operators;
  auto normalised = normalise_domain(domain);
  if (!normalised) co_return DiscoveryResult{};

  // These two calls only create the tasks; neither starts before the co_await below, which runs
  // them together and waits for both.
  auto dns = guarded_dns_lookups(*normalised, settings.dns);
  auto autoconfig = fetch_autoconfig(*normalised, settings);
  auto both = co_await (std::move(dns) && std::move(autoconfig));

  DiscoveryResult result;
  // The tuple follows the operand order: 0 is DNS, 1 is autoconfig. Each move takes a different
  // member, so reading element 0 three times is fine.
  result.mx = std::move(std::get<0>(both).mx);
  result.autoconfig = std::move(std::get<1>(both));
  result.srv = ServerPair{std::move(std::get<0>(both).imap), std::move(std::get<0>(both).smtp)};
  co_return result;
}

nlohmann::ordered_json to_json(const std::optional<DiscoveredServer>& server) {
  if (!server) return nullptr;
  nlohmann::ordered_json j;
  j["host"] = server->host;
  j["port"] = server->port;
  j["security"] = server->security;
  j["username"] = server->username ? nlohmann::ordered_json(*server->username) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const ServerPair& pair) {
  nlohmann::ordered_json j;
  j["imap"] = to_json(pair.imap);
  j["smtp"] = to_json(pair.smtp);
  return j;
}

nlohmann::ordered_json to_json(const DiscoveryResult& result) {
  nlohmann::ordered_json j;
  // Set before the loop so that a domain without exchangers gives [] and not null.
  j["mx"] = nlohmann::ordered_json::array();
  for (const auto& name : result.mx) j["mx"].push_back(name);
  j["autoconfig"] = to_json(result.autoconfig);
  j["srv"] = to_json(result.srv);
  return j;
}

}  // namespace pelory::discover
