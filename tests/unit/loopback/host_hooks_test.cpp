// The host hooks as a sign-in reaches them: looked up at each call, the opener's first answer counts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "loopback/host_hooks.h"
#include "servers/coro.h"

namespace pelory::loopback {
namespace {

// Runs open_in_browser to its end on a test coroutine and returns its error text, which is empty
// on success. The tests give it openers that answer at once, from another thread, twice or not at
// all because none is set. The hooks are shared by the whole process, so the test that sets them
// clears them before and after.
std::string opened_with(const OpenUrl& open_url, const std::string& url) {
  return test::run_coro([&]() -> core::Task<std::string> {
    auto opening = open_in_browser(open_url, url);
    std::string error = co_await std::move(opening);
    co_return error;
  });
}

TEST(HostHooks, EachCallGoesToTheHooksSetAtThatMoment) {
  set_host_hooks({});
  // Both callables are fetched while no hook is set and used again after the hooks change, which
  // shows that they hold no copy of the old ones.
  const OpenUrl open_url = host_open_url();
  const RaiseWindow raise = host_raise_main_window();
  EXPECT_EQ(opened_with(open_url, "https://a.test/"), "no browser opener");
  raise();  // nothing to raise: nothing happens

  std::string seen;
  int raised = 0;
  set_host_hooks({.open_url = [&](const std::string& url, std::function<void(std::string)> done) {
                    seen = url;
                    done("");
                  },
                  .raise_main_window = [&] { ++raised; }});
  EXPECT_EQ(opened_with(open_url, "https://b.test/"), "");
  EXPECT_EQ(seen, "https://b.test/");
  raise();
  EXPECT_EQ(raised, 1);
  // The hooks refer to seen and raised on this stack, so they must be gone before the test
  // returns.
  set_host_hooks({});
  EXPECT_EQ(opened_with(open_url, "https://c.test/"), "no browser opener");
}

TEST(OpenInBrowser, TheOpenersFirstAnswerFromAnyThreadCounts) {
  EXPECT_EQ(opened_with(OpenUrl(), "https://a.test/"), "no browser opener");
  std::thread worker;
  OpenUrl twice = [&](const std::string&, std::function<void(std::string)> done) {
    // The second answer would mean success and may come after the coroutine has ended, so done
    // must stay callable until then.
    worker = std::thread([done = std::move(done)] {
      done("no handler for https");
      done("");
    });
  };
  EXPECT_EQ(opened_with(twice, "https://a.test/"), "no handler for https");
  // The coroutine goes on after the first answer, so the thread may still be running here and has
  // to be joined before it is destroyed.
  worker.join();
}

TEST(RaiseWindow, AFailureToRaiseIsIgnored) {
  raise_window(RaiseWindow());
  EXPECT_NO_THROW(raise_window([] { throw std::runtime_error("no window"); }));
  int raised = 0;
  raise_window([&] { ++raised; });
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace pelory::loopback
