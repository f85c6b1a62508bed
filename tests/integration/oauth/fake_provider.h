#pragma once
// tests/servers/oauth/fake_provider.py on a free port of 127.0.0.1 (the test CA's certificate), token-cache
// settings pointing both providers at it, an in-memory credential store, and a browser played by test code.
#include <map>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "oauth/token.h"
#include "servers/common/process.h"

namespace pelory::oauth::testing {

inline std::string tls_dir() { return std::string(PELORY_SOURCE_DIR) + "/tests/fixtures/tls/"; }

class FakeProvider {
 public:
  FakeProvider() : dir_("pelory-oauth") {
    auto started = test::start_https_stand_in(PELORY_FAKE_PROVIDER, {}, dir_.path() / "server.log",
                                              "the fake OAuth provider", tls_dir() + "server.crt",
                                              tls_dir() + "server.key");
    port_ = started.port;
    child_ = std::move(started.child);
  }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }

  // {"token": [{"form": [[name, value]...], "raw", "user_agent", "content_type"} or {"sendas", "user_agent"}],
  //  "authorize": [{query parameters}]}
  nlohmann::json requests() const {
    http::Request req;
    req.url = origin() + "/control/requests";
    req.ca_file = tls_dir() + "ca.crt";
    req.system_proxy = false;
    auto r = http::perform(req);
    if (!r.ok()) throw std::runtime_error(r.error().display());
    return nlohmann::json::parse(r.value().body);
  }
  std::size_t token_requests() const { return requests()["token"].size(); }

 private:
  test::TempDir dir_;
  std::uint16_t port_ = 0;
  test::Child child_;
};

// The credential store's stand-in.
struct MemoryStore {
  std::mutex m;
  std::map<std::string, std::string> items;
  int loads = 0, saves = 0, deletes = 0;
  bool fail_saves = false;

  std::optional<std::string> get(const std::string& key) {
    std::lock_guard g(m);
    auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& key, const std::string& value) {
    std::lock_guard g(m);
    items[key] = value;
  }

  void attach(Settings& s) {
    s.load_credential = [this](const std::string& key) -> core::Result<std::optional<std::string>> {
      std::lock_guard g(m);
      ++loads;
      auto it = items.find(key);
      if (it == items.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
    s.save_credential = [this](const std::string& key, const std::string& value) -> core::Status {
      std::lock_guard g(m);
      ++saves;
      if (fail_saves) return core::AppError::config("keyring set: the collection is locked");
      items[key] = value;
      return core::ok_status();
    };
    s.delete_credential = [this](const std::string& key) -> core::Status {
      std::lock_guard g(m);
      ++deletes;
      items.erase(key);
      return core::ok_status();
    };
  }
};

// Both providers at the fake; their mail servers on 127.0.0.1 (ports set by the tests).
inline ProviderTable providers_at(const std::string& origin) {
  ProviderTable t = build_providers();
  for (OAuthProvider* p : {&t.google, &t.microsoft}) {
    p->authorize_endpoint = origin + "/authorize";
    p->token_endpoint = origin + "/token";
    p->imap_host = "127.0.0.1";
    p->smtp_host = "127.0.0.1";
    p->imap_port = 1;
    p->smtp_port = 1;
  }
  t.google.client_id = "google-client";
  t.google.client_secret = "google-secret";
  t.microsoft.client_id = "microsoft-client";
  t.gmail_api_origin = origin;
  return t;
}

inline Settings settings_for(const std::string& origin, MemoryStore& store) {
  Settings s;
  s.providers = providers_at(origin);
  s.ca_file = tls_dir() + "ca.crt";
  s.system_proxy = false;
  s.request_timeout = std::chrono::seconds(10);
  store.attach(s);
  return s;
}

// Exchanges with the loopback listener, as a browser would make them.
using pelory::test::http_get;
using pelory::test::raw_exchange;

// The value of a query parameter of a URL (form-decoded as far as the tests need: %XX and "+").
inline std::string query_value(const std::string& url, const std::string& name) {
  std::size_t q = url.find('?');
  if (q == std::string::npos) return {};
  std::string rest = url.substr(q + 1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string piece = rest.substr(start, end - start);
    if (piece.rfind(name + "=", 0) == 0) {
      std::string v = piece.substr(name.size() + 1), out;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size()) {
          out += char(std::stoi(v.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    start = end + 1;
  }
  return {};
}

// The port of a redirect URI "http://host:PORT".
inline unsigned redirect_port(const std::string& authorization_url) {
  std::string redirect = query_value(authorization_url, "redirect_uri");
  return unsigned(std::stoul(redirect.substr(redirect.rfind(':') + 1)));
}

}  // namespace pelory::oauth::testing
