// The credential store against a real gnome-keyring on a private bus (run.sh), and without any Secret Service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/dispatcher.h"
#include "secrets/commands.h"
#include "secrets/credential_store.h"

using nlohmann::json;
using namespace pelory;
using testing::StartsWith;

namespace {

// An unset variable gives "", which matches no mode: both fixtures then skip, and just the
// SecretGuard tests run.
std::string mode() {
  const char* m = std::getenv("PELORY_SECRETS_TEST_MODE");
  return m ? m : "";
}

// secret-tool is an independent client of the same store: it plants entries an earlier release left behind and
// shows what is really stored.
std::string shell_quote(std::string_view s) {
  std::string out = "'";
  // Inside single quotes the shell takes all but the quote itself literally, so a quote closes the
  // string, adds an escaped one and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The secret goes in through standard input and not the command line, so it needs no quoting and
// may hold bytes that are not valid text. A failed ASSERT here leaves plant but not the calling
// test, which goes on with the failure recorded.
void plant(std::string_view service, std::string_view key, std::string_view secret) {
  std::string cmd = "secret-tool store --label=planted service " + shell_quote(service) + " key " + shell_quote(key);
  FILE* p = popen(cmd.c_str(), "w");
  ASSERT_NE(p, nullptr);
  fwrite(secret.data(), 1, secret.size(), p);
  // pclose ends the tool's input and waits for it, so the entry exists by the time plant returns.
  ASSERT_EQ(pclose(p), 0) << cmd;
}

std::string run(const std::string& cmd, int* status = nullptr) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The raw wait status, 0 for success; -1 stands for a pipe that could not be opened, which also
  // gives empty output.
  int rc = p ? pclose(p) : -1;
  if (status) *status = rc;
  return out;
}

std::optional<std::string> stored(std::string_view service, std::string_view key) {
  int rc = 0;
  std::string out =
      run("secret-tool lookup service " + shell_quote(service) + " key " + shell_quote(key) + " 2>/dev/null", &rc);
  // The exit status tells a missing entry from one with an empty secret, since the output is empty
  // for both.
  if (rc != 0) return std::nullopt;
  return out;
}

// Counts the lines that start with '[', which head an item in the tool's listing. For "[/1]\nlabel
// = x\n" it looks at index 0, counts one, moves to index 5, finds 'l', moves to 15, the size, and
// returns 1.
int item_count(std::string_view service, std::string_view key) {
  std::string out = run("secret-tool search --all service " + shell_quote(service) + " key " + shell_quote(key) + " 2>&1");
  int n = 0;
  for (std::size_t i = 0; i < out.size(); i = out.find('\n', i) + 1) {
    if (out[i] == '[') ++n;
    // Without this the last line would loop for ever: find gives npos, and npos + 1 wraps round to
    // 0, the start of the text.
    if (out.find('\n', i) == std::string::npos) break;
  }
  return n;
}

// The commands answer from the blocking pool; the answer is {"rejected": text} or the resolved value.
struct Capture : ipc::Responder {
  // Can be set once; a second answer to the same call would throw std::future_error.
  std::promise<json> answer;
  void resolve(json v) override { answer.set_value(std::move(v)); }
  void reject(json v) override { answer.set_value({{"rejected", std::move(v)}}); }
};

// A registry holding just the secrets commands, called through the real dispatcher, so argument
// checks and the key guard run as they do for the page.
class Commands {
 public:
  Commands() { secrets::register_secrets_commands(registry_); }
  // The answer: the resolved value, or {"rejected": text}.
  json call(const std::string& name, json args = json::object()) {
    auto capture = std::make_shared<Capture>();
    // The future has to be taken before capture is moved into the call. Shared ownership lets a
    // late answer still find its promise after the wait below has given up.
    auto answer = capture->answer.get_future();
    ipc::Call c{name, std::move(args), std::move(capture), {}};
    EXPECT_TRUE(ipc::dispatch(registry_, c)) << name;
    // A command that hangs becomes a test failure after 60 s, and the placeholder returned then
    // equals none of the expected answers.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no answer";
      return json("(no answer)");
    }
    return answer.get();
  }
  const ipc::Registry& registry() const { return registry_; }

 private:
  ipc::Registry registry_;
};

// Builds the same shape as Capture::reject, so a refusal can be compared as a whole.
json rejected(std::string text) { return {{"rejected", std::move(text)}}; }

// Puts the three outcomes into one string: "ERROR " and the text, "(none)" for an absent key, or
// the secret itself. No secret used with it looks like the first two.
std::string load_text(std::string_view key) {
  auto r = secrets::credential_load(key);
  if (!r) return "ERROR " + r.error().display();
  return r.value() ? *r.value() : "(none)";
}

class Keyring : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so nothing is written to a keyring other
    // than the private one.
    if (mode() != "keyring") GTEST_SKIP() << "needs the private keyring of run.sh";
  }
  Commands commands_;
};

// Exactly at the size limit of a secret, and one unit above it below.
const std::string k1280(1280, 'a');
const std::string k1281(1281, 'a');
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
const char* kEmoji = "\xf0\x9f\x94\x91";  // U+1F511: two UTF-16 units

}  // namespace

TEST_F(Keyring, SecretsSurviveSaveAndLoad) {
  // The explicit length 10 keeps the part after the embedded NUL (3 + 1 + 6). The last two entries
  // sit exactly on the limit of 1280 UTF-16 units: 1280 letters, and 640 emoji at two units each,
  // which take 2560 bytes in UTF-8.
  const std::string secrets[] = {"hunter2", "", "p\xc3\xa4ss w\xc3\xb6rd", std::string("nul\0inside", 10),
                                 std::string("astral ") + kEmoji + " \xf0\x9d\x84\x9e", k1280,
                                 repeat(kEmoji, 640)};
  int i = 0;
  for (const auto& s : secrets) {
    std::string key = "imap.rt" + std::to_string(i++);
    ASSERT_TRUE(secrets::credential_save(key, s).ok()) << key;
    EXPECT_EQ(load_text(key), s) << key;
    EXPECT_TRUE(secrets::credential_delete(key).ok());
    EXPECT_EQ(load_text(key), "(none)");
  }
}

TEST_F(Keyring, AbsentKeysAreNoError) {
  EXPECT_EQ(load_text("imap.absent"), "(none)");
  EXPECT_TRUE(secrets::credential_delete("imap.absent").ok());
  // Through the commands an absent key resolves to null and is not rejected, so the page can tell
  // "nothing stored" from a store that failed.
  EXPECT_EQ(commands_.call("secrets_load", {{"key", "smtp.absent"}}), json(nullptr));
  EXPECT_EQ(commands_.call("secrets_delete", {{"key", "smtp.absent"}}), json(nullptr));
}

TEST_F(Keyring, SecondSaveReplacesTheOneEntry) {
  ASSERT_TRUE(secrets::credential_save("smtp.7", "first").ok());
  ASSERT_TRUE(secrets::credential_save("smtp.7", "second").ok());
  EXPECT_EQ(load_text("smtp.7"), "second");
  // A lookup shows one secret even when two items match, so the items are counted to prove that
  // the second save did not add another.
  EXPECT_EQ(item_count("pelory", "smtp.7"), 1);
  EXPECT_EQ(stored("pelory", "smtp.7"), "second");
}

TEST_F(Keyring, LegacyEntryIsMovedWhenRead) {
  plant("dwen-mail", "imap.12", "from an earlier release");
  // Confirms the planted entry first; otherwise the later check that it is gone could pass without
  // any move.
  ASSERT_EQ(stored("dwen-mail", "imap.12"), "from an earlier release");
  EXPECT_EQ(commands_.call("secrets_load", {{"key", "imap.12"}}), json("from an earlier release"));
  EXPECT_EQ(stored("pelory", "imap.12"), "from an earlier release");
  EXPECT_EQ(stored("dwen-mail", "imap.12"), std::nullopt);
  // The legacy entry is gone by now, so this read can be answered just from the copy.
  EXPECT_EQ(load_text("imap.12"), "from an earlier release");
}

TEST_F(Keyring, CurrentEntryWinsAndLeavesTheLegacyOneAlone) {
  plant("dwen-mail", "imap.13", "old");
  ASSERT_TRUE(secrets::credential_save("imap.13", "new").ok());  // removes the legacy entry …
  plant("dwen-mail", "imap.13", "old again");                      // … which another copy brings back
  EXPECT_EQ(load_text("imap.13"), "new");
  // A hit under the current service ends the lookup, so the legacy entry is neither moved over
  // "new" nor deleted.
  EXPECT_EQ(stored("dwen-mail", "imap.13"), "old again");
}

TEST_F(Keyring, LegacyEntryTooLargeToCopyStaysWhereItIs) {
  plant("dwen-mail", "resend.3", k1281);
  // At 1281 units the secret cannot be saved under the current service. The failed copy must not
  // fail the load, nor may the legacy entry be deleted, since it is the one copy left.
  EXPECT_EQ(load_text("resend.3"), k1281);
  EXPECT_EQ(stored("pelory", "resend.3"), std::nullopt);
  EXPECT_EQ(stored("dwen-mail", "resend.3"), k1281);
}

TEST_F(Keyring, SaveAndDeleteRemoveTheLegacyEntry) {
  // Loads fall back to the legacy service, so an entry left there would bring the old secret back
  // after a delete. Both operations therefore have to clear it.
  plant("dwen-mail", "smtp.20", "legacy");
  EXPECT_EQ(commands_.call("secrets_save", {{"key", "smtp.20"}, {"value", "current"}}), json(nullptr));
  EXPECT_EQ(stored("dwen-mail", "smtp.20"), std::nullopt);
  EXPECT_EQ(stored("pelory", "smtp.20"), "current");

  plant("dwen-mail", "smtp.20", "legacy");
  EXPECT_EQ(commands_.call("secrets_delete", {{"key", "smtp.20"}}), json(nullptr));
  EXPECT_EQ(stored("pelory", "smtp.20"), std::nullopt);
  EXPECT_EQ(stored("dwen-mail", "smtp.20"), std::nullopt);
}

TEST_F(Keyring, SizeLimitsOfTheStore) {
  // The secret: 1,280 UTF-16 units; astral characters count two.
  ASSERT_TRUE(secrets::credential_save("imap.40", "before").ok());
  plant("dwen-mail", "imap.40", "legacy");
  // Both are 1281 units long, one over: 1281 letters, and 640 × 2 + 1. The second has just 641
  // characters, so a limit counted in characters would let it through.
  for (const std::string& too_big : {k1281, repeat(kEmoji, 640) + "a"}) {
    auto st = secrets::credential_save("imap.40", too_big);
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().display(), StartsWith("config: keyring set: "));
  }
  EXPECT_EQ(stored("pelory", "imap.40"), "before");   // a failed save changes nothing
  EXPECT_EQ(stored("dwen-mail", "imap.40"), "legacy");
  EXPECT_THAT(commands_.call("secrets_save", {{"key", "imap.40"}, {"value", k1281}})["rejected"].get<std::string>(),
              StartsWith("config: keyring set: "));

  // The key: at most 513 bytes.
  const std::string key513 = "imap." + std::string(508, 'k'), key514 = key513 + "k";
  ASSERT_TRUE(secrets::credential_save(key513, "fits").ok());
  EXPECT_EQ(load_text(key513), "fits");
  EXPECT_TRUE(secrets::credential_delete(key513).ok());
  // The text says "new", not "get": the key is refused when the entry is set up, before anything
  // is looked up.
  EXPECT_THAT(load_text(key514), StartsWith("ERROR config: keyring new: "));
  auto st = secrets::credential_save(key514, "x");
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().display(), StartsWith("config: keyring new: "));
  EXPECT_TRUE(secrets::credential_delete(key514).ok());  // nothing can exist under it
}

TEST_F(Keyring, StoredSecretThatIsNotTextIsAnError) {
  // The byte 0xff cannot occur in UTF-8. The literal is split because a hex escape takes in all
  // hex digits that follow, and "cd" would become part of it.
  plant("pelory", "imap.50", "ab\xff" "cd");
  EXPECT_THAT(load_text("imap.50"), StartsWith("ERROR config: keyring get: "));
  plant("dwen-mail", "imap.51", "ab\xff" "cd");
  EXPECT_THAT(load_text("imap.51"), StartsWith("ERROR config: keyring get (legacy): "));
}

TEST_F(Keyring, PageCannotReachRefreshTokensOrTheCloudSession) {
  // Saved by calling the store functions directly, which accept these keys; the guard sits in the
  // commands.
  ASSERT_TRUE(secrets::credential_save("oauth.12", "refresh-token").ok());
  ASSERT_TRUE(secrets::credential_save("cloud:session", "session").ok());
  for (const char* key : {"oauth.12", "cloud:session"}) {
    json refusal = rejected(std::string("config: ") + key + " is not readable here");
    EXPECT_EQ(commands_.call("secrets_load", {{"key", key}}), refusal);
    EXPECT_EQ(commands_.call("secrets_save", {{"key", key}, {"value", "x"}}), refusal);
    EXPECT_EQ(commands_.call("secrets_delete", {{"key", key}}), refusal);
  }
  EXPECT_EQ(stored("pelory", "oauth.12"), "refresh-token");  // refused before the store was touched
  EXPECT_EQ(stored("pelory", "cloud:session"), "session");

  // Only exactly "oauth." at the start, and exactly the session key.
  for (const char* key : {"oauth", "OAuth.1", "oauth_1", "xoauth.1", "cloud:session2"}) {
    // Near misses of the guarded keys: no dot, other case, another separator, a prefix before it,
    // a longer session key. Deleting at the end leaves the keyring as it was.
    EXPECT_EQ(commands_.call("secrets_save", {{"key", key}, {"value", "ok"}}), json(nullptr)) << key;
    EXPECT_EQ(commands_.call("secrets_load", {{"key", key}}), json("ok")) << key;
    EXPECT_EQ(commands_.call("secrets_delete", {{"key", key}}), json(nullptr)) << key;
  }
}

// The page may not name the session key, but it can drop the session through this command, which
// takes no key. It clears both services and may be repeated.
TEST_F(Keyring, ForgettingTheCloudSession) {
  ASSERT_TRUE(secrets::credential_save("cloud:session", "{\"token\":\"t\"}").ok());
  plant("dwen-mail", "cloud:session", "older");
  EXPECT_EQ(commands_.call("cloud_forget_session"), json(nullptr));
  EXPECT_EQ(load_text("cloud:session"), "(none)");
  EXPECT_EQ(stored("dwen-mail", "cloud:session"), std::nullopt);
  EXPECT_EQ(commands_.call("cloud_forget_session"), json(nullptr));  // nothing stored: still null
}

// Without any Secret Service every command answers its store text, and nothing hangs or crashes.
class NoSecretService : public testing::Test {
 protected:
  void SetUp() override {
    // Both modes must give the same texts, whether the bus lacks the service or there is no bus at
    // all.
    if (mode() != "no-service" && mode() != "no-bus") GTEST_SKIP() << "needs a bus without a Secret Service (run.sh)";
  }
  Commands commands_;
};

TEST_F(NoSecretService, EveryCommandAnswersItsKeyringText) {
  struct Case {
    const char* name;
    json args;
    const char* start;
  } cases[] = {
      {"secrets_save", {{"key", "imap.1"}, {"value", "pw"}}, "config: keyring set: "},
      {"secrets_load", {{"key", "imap.1"}}, "config: keyring get: "},
      {"secrets_delete", {{"key", "imap.1"}}, "config: keyring delete: "},
      {"cloud_forget_session", json::object(), "config: keyring delete: "},
  };
  for (const auto& c : cases) {
    json answer = commands_.call(c.name, c.args);
    // Stops before the "rejected" text is read from an answer that may be null.
    ASSERT_TRUE(answer.is_object() && answer.contains("rejected")) << c.name << ": " << answer;
    std::string text = answer["rejected"].get<std::string>();
    EXPECT_THAT(text, StartsWith(c.start)) << c.name;
    EXPECT_GT(text.size(), std::string_view(c.start).size()) << c.name << ": the store's cause follows";
  }
  // 600 bytes is over the limit of 513, so the key is refused with the "new" text even here, where
  // a shorter key would get the "get" text.
  EXPECT_THAT(load_text(std::string(600, 'k')), StartsWith("ERROR config: keyring new: "));
}

// The guard works without any store.
TEST(SecretGuard, RefusesOnlyTheKeysThePageMayNotReach) {
  // Needs no mode and no skip: the guarded calls are refused before a store is contacted.
  Commands commands;
  EXPECT_EQ(commands.call("secrets_load", {{"key", "oauth.3"}}), rejected("config: oauth.3 is not readable here"));
  EXPECT_EQ(commands.call("secrets_delete", {{"key", "cloud:session"}}),
            rejected("config: cloud:session is not readable here"));
  // The prefix match includes the dot and is case-sensitive, so "oauth" and "OAUTH.1" pass, while
  // "oauth." is refused even with nothing after it.
  EXPECT_TRUE(secrets::check_secret_key("oauth").ok());
  EXPECT_TRUE(secrets::check_secret_key("OAUTH.1").ok());
  EXPECT_TRUE(secrets::check_secret_key("imap.1").ok());
  EXPECT_FALSE(secrets::check_secret_key("oauth.").ok());
  // Arguments are read before the guard runs.
  EXPECT_EQ(commands.call("secrets_save", {{"key", "oauth.1"}}),
            rejected("invalid args `value` for command `secrets_save`: command secrets_save missing required key value"));
  EXPECT_EQ(commands.call("secrets_load", {{"key", 12}}),
            rejected("invalid args `key` for command `secrets_load`: invalid type: integer `12`, expected a string"));
}

TEST(SecretGuard, KeysAreThoseOfTheCommandTable) {
  Commands commands;
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/src/ipc/commands.json");
  json table = json::parse(in);
  int found = 0;
  for (const auto& row : table) {
    const auto* spec = commands.registry().find(row["name"].get<std::string>());
    // The table also has rows for commands that this registry does not hold.
    if (!spec) continue;
    ++found;
    // Compares the order of the keys as well as their names.
    EXPECT_EQ(spec->keys, row["keys"].get<std::vector<std::string>>()) << spec->name;
    // A keyring waiting for its prompt must not hold the window.
    EXPECT_EQ(row["thread"], "task") << spec->name;
    EXPECT_EQ(spec->runs_on, ipc::RunsOn::Task) << spec->name;
  }
  EXPECT_EQ(found, 4);
  // The count of matched rows alone would miss a command that is registered but absent from the
  // table; with both numbers at 4 the two sides agree.
  EXPECT_EQ(commands.registry().all().size(), 4u);
}
