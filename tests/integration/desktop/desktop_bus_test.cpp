// On the private session bus of run.sh: the dock's LauncherEntry signal as a dock receives it, and a second
// start's hand-over to a running instance (played here by a fake that owns the application id).
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/badge.h"

namespace pelory::host {
namespace {

// Opens a new connection on each call, unlike GLib's shared session bus, so two callers are
// separate peers and closing one leaves the other working. The caller owns the reference. Null
// means that no address is set or that connecting failed, which is also recorded as a test
// failure.
GDBusConnection* connect_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return nullptr;
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return c;
}

// Runs the default main context until done() or the deadline.
template <class F>
bool iterate_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Does not block when nothing is pending, so the deadline is checked even if no event ever
    // arrives.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

class OnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from this SetUp alone; a derived SetUp goes on running and has to ask
    // IsSkipped() itself.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run through run.sh (a private session bus)";
  }
};

// -- LauncherEntry ----------------------------------------------------------------------------------------------

struct Update {
  std::string path, interface, member, uri;
  std::map<std::string, std::string> types;  // property name → GVariant type
  // Stays empty when the property is missing or has another type than expected, so a wrong type
  // fails the comparison instead of being read as a number.
  std::optional<gint64> count;
  std::optional<bool> visible;
};

void on_update(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* member,
               GVariant* params, gpointer data) {
  // GLib calls this from the main context that iterate_until runs on the test's own thread, so the
  // vector needs no lock.
  auto* got = static_cast<std::vector<Update>*>(data);
  Update u{path, iface, member, {}, {}, {}, {}};
  const gchar* uri = nullptr;
  GVariantIter* props = nullptr;
  // With &s the text still belongs to params, so it is copied into the update before the callback
  // returns.
  g_variant_get(params, "(&sa{sv})", &uri, &props);
  u.uri = uri;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The loop call frees the previous value on each pass and the last one at the end. Leaving the
  // loop early would leave a value to be released by hand.
  while (g_variant_iter_loop(props, "{&sv}", &key, &value)) {
    u.types[key] = g_variant_get_type_string(value);
    if (std::string(key) == "count" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
      u.count = g_variant_get_int64(value);
    if (std::string(key) == "count-visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      u.visible = g_variant_get_boolean(value);
  }
  g_variant_iter_free(props);
  got->push_back(std::move(u));
}

TEST_F(OnBus, DocksReceiveTheCountAndWhetherToShowIt) {
  GDBusConnection* dock = connect_bus();
  GDBusConnection* app = connect_bus();
  ASSERT_TRUE(dock && app);
  std::vector<Update> got;
  // As docks listen: by interface and member, from anyone, on any path.
  guint sub = g_dbus_connection_signal_subscribe(dock, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, &got, nullptr);
  // A round trip after the match rule, so the bus has it before the first signal.
  GVariant* id = g_dbus_connection_call_sync(dock, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                             -1, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);

  // 4294967295 is the largest 32-bit count and has to arrive as that positive number; squeezed
  // into a signed 32-bit value it would read as -1. Zero comes last, after visible counts, and
  // must switch the badge off.
  const std::uint32_t counts[] = {3, 1, 99, 100, 4294967295u, 0};
  for (std::uint32_t count : counts) {
    SCOPED_TRACE(count);
    // Signals pile up in one vector, so the wait is for growth beyond this size; otherwise the
    // previous count's update would satisfy it.
    const std::size_t before = got.size();
    EXPECT_EQ(emit_launcher_entry(app, "com.example.Pelory", count), std::nullopt);
    ASSERT_TRUE(iterate_until([&] { return got.size() > before; })) << "no Update for " << count;
    const Update& u = got.back();
    EXPECT_EQ(u.path, "/com/canonical/Unity/LauncherEntry");
    EXPECT_EQ(u.interface, "com.canonical.Unity.LauncherEntry");
    EXPECT_EQ(u.member, "Update");
    EXPECT_EQ(u.uri, "application://com.example.Pelory.desktop");
    // Comparing the whole map also rules out extra properties: exactly a 64-bit integer (x) and a
    // boolean (b) are sent.
    EXPECT_EQ(u.types, (std::map<std::string, std::string>{{"count", "x"}, {"count-visible", "b"}}));
    EXPECT_EQ(u.count, gint64(count));
    EXPECT_EQ(u.visible, count > 0);
  }

  // A connection that has gone away: the failure comes back as a text.
  g_dbus_connection_close_sync(app, nullptr, nullptr);
  auto failure = emit_launcher_entry(app, "com.example.Pelory", 5);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());

  // The subscription holds a pointer to the local vector, so it ends before that vector does.
  g_dbus_connection_signal_unsubscribe(dock, sub);
  g_object_unref(dock);
  g_object_unref(app);
}

// -- second start -----------------------------------------------------------------------------------------------

constexpr const char* kRunningXml = R"(
<node>
  <interface name="org.gtk.Actions">
    <method name="List"><arg type="as" direction="out"/></method>
    <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)";

// The running instance: owns the id and records every activation's platform data.
struct Running {
  std::vector<std::map<std::string, std::string>> activations;
};

void on_running_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  // Every branch below answers the invocation; without a reply the second start would sit waiting
  // for its call to finish.
  auto* running = static_cast<Running*>(data);
  const std::string m = method;
  if (m == "List") {
    // An empty array has no element to take a type from, so @as names it. The trailing comma makes
    // the one-element tuple that a method reply has to be.
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as [],)"));
  } else if (m == "DescribeAll") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@a{s(bgav)} {},)"));
  } else if (m == "Activate") {
    std::map<std::string, std::string> data_map;
    GVariantIter* it = nullptr;
    g_variant_get(params, "(a{sv})", &it);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(it, "{&sv}", &key, &value))
      data_map[key] = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                           : g_variant_print(value, TRUE);
    g_variant_iter_free(it);
    // Recorded before the reply goes out, so a caller that has its answer can rely on the
    // activation being in the list.
    running->activations.push_back(std::move(data_map));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", iface);
  }
}

bool own_name(GDBusConnection* c, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!r) return false;
  guint32 result = 0;
  g_variant_get(r, "(u)", &result);
  g_variant_unref(r);
  return result == 1;  // primary owner
}

// Starts the claim helper with extra environment and runs the main loop (the fake answers there) until it
// ends; its exit code, or -1.
int run_second_start(const char* app_id, const std::map<std::string, std::string>& env) {
  // This is a copy, so the test's own environment stays as it is. Each call below may move the
  // array, which is why its result is assigned back.
  gchar** envp = g_get_environ();
  // The test may itself have been launched with a token. Both variables are cleared first so that
  // the child sees just what the case sets.
  envp = g_environ_unsetenv(envp, "XDG_ACTIVATION_TOKEN");
  envp = g_environ_unsetenv(envp, "DESKTOP_STARTUP_ID");
  for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
  const gchar* argv[] = {PELORY_CLAIM_HELPER, app_id, nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // The helper's bus calls are answered by the main loop of this very thread, so a blocking spawn
  // would leave both sides waiting for each other. The no-reap flag is required for the child
  // watch below.
  const bool started = g_spawn_async(nullptr, const_cast<gchar**>(argv), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid, &error);
  g_strfreev(envp);
  if (!started) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  std::optional<int> status;
  g_child_watch_add(
      pid, [](GPid p, gint st, gpointer data) {
        *static_cast<std::optional<int>*>(data) = g_spawn_check_wait_status(st, nullptr) ? 0 : WEXITSTATUS(st);
        g_spawn_close_pid(p);
      },
      &status);
  if (!iterate_until([&] { return status.has_value(); }, std::chrono::seconds(30))) return -1;
  return *status;
}

class SecondStart : public OnBus {
 protected:
  void SetUp() override {
    OnBus::SetUp();
    if (IsSkipped()) return;
    bus = connect_bus();
    ASSERT_NE(bus, nullptr);
  }
  void TearDown() override {
    // Runs after a skipped SetUp too; then the list is empty and bus is null, so nothing is
    // touched.
    for (guint id : objects) g_dbus_connection_unregister_object(bus, id);
    if (bus) {
      // The bus takes back the names of a connection that closes, so the application id is free
      // again after each test.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  // Plays the running instance of app_id at GApplication's path.
  void run_instance(const char* app_id, const char* path) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kRunningXml, nullptr);
    ASSERT_NE(node, nullptr);
    static const GDBusInterfaceVTable vtable = {on_running_call, nullptr, nullptr, {}};
    // The list ends with a null pointer. Each interface in the XML is registered separately at the
    // same path, and its id is kept for TearDown.
    for (GDBusInterfaceInfo** i = node->interfaces; *i; ++i) {
      guint id = g_dbus_connection_register_object(bus, path, *i, &vtable, &running, nullptr, nullptr);
      ASSERT_NE(id, 0u);
      objects.push_back(id);
    }
    g_dbus_node_info_unref(node);
    // The name is claimed last: once a second start can find the id, the objects it calls are
    // already exported.
    ASSERT_TRUE(own_name(bus, app_id));
  }

  GDBusConnection* bus = nullptr;
  std::vector<guint> objects;
  Running running;
};

TEST_F(SecondStart, HandsOverTheLaunchersTokenAndEndsWithZero) {
  run_instance("com.example.PeloryHandOver", "/com/example/PeloryHandOver");
  // Either variable alone must fill both keys, so DESKTOP_STARTUP_ID=launcher_TIME42 arrives as
  // activation token and as startup id. Without a variable the platform data is empty.
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> data;
  } cases[] = {
      {{}, {}},
      {{{"XDG_ACTIVATION_TOKEN", "wl-token"}}, {{"activation-token", "wl-token"}, {"desktop-startup-id", "wl-token"}}},
      {{{"DESKTOP_STARTUP_ID", "launcher_TIME42"}},
       {{"activation-token", "launcher_TIME42"}, {"desktop-startup-id", "launcher_TIME42"}}},
  };
  for (const auto& c : cases) {
    const std::size_t before = running.activations.size();
    EXPECT_EQ(run_second_start("com.example.PeloryHandOver", c.env), 0);
    // Exactly one activation per start; the assertion also stops the test before back() is called
    // on an empty list.
    ASSERT_EQ(running.activations.size(), before + 1);
    EXPECT_EQ(running.activations.back(), c.data);
  }
}

TEST_F(SecondStart, EndsWithZeroWhenTheRunningOneDoesNotAnswer) {
  // The id is owned by something that is not an application (it exports nothing).
  ASSERT_TRUE(own_name(bus, "com.example.PeloryMute"));
  // Exit code 0 shows that the claim ended the helper because the name is owned, even though the
  // activation had no receiver. A 3 would mean that it went on as the primary instance.
  EXPECT_EQ(run_second_start("com.example.PeloryMute", {}), 0);
  EXPECT_TRUE(running.activations.empty());
}

}  // namespace
}  // namespace pelory::host
