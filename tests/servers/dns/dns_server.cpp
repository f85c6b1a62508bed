// A DNS server process for the end-to-end tests: the discovery tests' responder on 127.0.0.1:PORT, answering the
// records of a file and appending every question to a log file.
//   pelory_test_dns_server PORT RECORDS LOG
// RECORDS holds one record a line, answered in file order:
//   NAME MX PREFERENCE EXCHANGE
//   NAME SRV PRIORITY WEIGHT PORT TARGET     (TARGET "." for no service)
//   NAME A                                  (127.0.0.1)
// A log line is "NAME TYPE" (the type as its number). The server runs until it is sent SIGTERM or SIGINT, or its
// parent ends (a test killed outright leaves no server holding the port).
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "integration/discover/dns_responder.h"

namespace {

using pelory::discover::testing::DnsRecord;

volatile std::sig_atomic_t stopping = 0;

std::map<std::pair<std::string, std::uint16_t>, std::vector<DnsRecord>> read_records(const char* path) {
  namespace t = pelory::discover::testing;
  std::map<std::pair<std::string, std::uint16_t>, std::vector<DnsRecord>> table;
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, type;
    if (!(words >> name >> type)) continue;
    DnsRecord r;
    if (type == "MX") {
      unsigned preference = 0;
      std::string exchange;
      if (!(words >> preference >> exchange)) throw std::runtime_error("a bad MX line: " + line);
      r = t::mx(static_cast<std::uint16_t>(preference), exchange);
    } else if (type == "SRV") {
      unsigned priority = 0, weight = 0, port = 0;
      std::string target;
      if (!(words >> priority >> weight >> port >> target)) throw std::runtime_error("a bad SRV line: " + line);
      r = t::srv(static_cast<std::uint16_t>(priority), static_cast<std::uint16_t>(weight),
                 static_cast<std::uint16_t>(port), target);
    } else if (type == "A") {
      r = t::a_record();
    } else {
      throw std::runtime_error("an unknown record type: " + line);
    }
    table[{name, r.type}].push_back(std::move(r));
  }
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pelory_test_dns_server PORT RECORDS LOG\n";
    return 2;
  }
  try {
    auto table = read_records(argv[2]);
    pelory::discover::testing::DnsResponder responder(static_cast<std::uint16_t>(std::stoi(argv[1])));
    for (auto& [key, records] : table) responder.answer(key.first, key.second, std::move(records));
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    std::ofstream log(argv[3], std::ios::app);
    std::cout << "ready " << responder.address() << std::endl;
    std::size_t logged = 0;
    const pid_t parent = getppid();
    while (!stopping && getppid() == parent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto asked = responder.questions();
      for (; logged < asked.size(); ++logged) log << asked[logged].first << ' ' << asked[logged].second << '\n';
      log.flush();
    }
  } catch (const std::exception& e) {
    std::cerr << "pelory_test_dns_server: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
