#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/setup.h"
#include "host/single_instance.h"

namespace pelory::host {
namespace {

using Data = std::vector<std::pair<std::string, std::string>>;

TEST(SecondStart, PassesTheLaunchersTokenOn) {
  struct Case {
    const char* xdg_token;
    const char* startup_id;
    Data data;
  } cases[] = {
      {nullptr, nullptr, {}},
      {"", "", {}},
      {"wl-token-1", nullptr, {{"activation-token", "wl-token-1"}, {"desktop-startup-id", "wl-token-1"}}},
      {nullptr, "host-1234-0_TIME5678", {{"activation-token", "host-1234-0_TIME5678"},
                                         {"desktop-startup-id", "host-1234-0_TIME5678"}}},
      // A Wayland session may carry a stale X11 id as well: the Wayland token wins.
      {"wl-token-2", "x11-id_TIME1", {{"activation-token", "wl-token-2"}, {"desktop-startup-id", "wl-token-2"}}},
      {"", "x11-id_TIME2", {{"activation-token", "x11-id_TIME2"}, {"desktop-startup-id", "x11-id_TIME2"}}},
      {"\xff\xfe", nullptr, {}},  // not UTF-8: cannot travel as a D-Bus string
  };
  for (const auto& c : cases)
    EXPECT_EQ(activation_platform_data(c.xdg_token, c.startup_id), c.data)
        << (c.xdg_token ? c.xdg_token : "(null)") << " / " << (c.startup_id ? c.startup_id : "(null)");
}

TEST(SecondStart, FindsTheRunningOneAtGApplicationsPath) {
  EXPECT_EQ(application_object_path("com.vantrellabs.Pelory"), "/com/vantrellabs/Pelory");
  EXPECT_EQ(application_object_path("org.example.my-app"), "/org/example/my_app");
}

TEST(SecondStart, TheStartupIdsTimestampTimesTheFocus) {
  struct Case {
    const char* id;
    std::uint32_t time;
  } cases[] = {
      {"", 0},
      {"wayland-token-without-time", 0},
      {"gnome-shell-1234-host-pelory-0_TIME987654", 987654},
      {"a_TIME1_TIME42", 42},       // the last one counts
      {"a_TIME", 0},                // no digits
      {"a_TIME12x", 0},             // not a number
      {"a_TIME99999999999", 0},     // does not fit 32 bits
      {"a_TIME4294967295", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
}

}  // namespace
}  // namespace pelory::host
