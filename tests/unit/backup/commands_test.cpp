/*
 * Drives the backup commands through the IPC dispatcher, as a caller would, with a responder that
 * records the answer. The tests compare the registered specs with commands.json, take a text
 * through seal, write, read and unseal, and pin the exact wording of rejections. The fixture
 * registers the commands anew for each test, and call() checks that the answer has arrived by the
 * time dispatch returns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "backup/commands.h"
#include "backup/sealed_blob.h"
#include "ipc/dispatcher.h"

using nlohmann::json;
using namespace pelory;

namespace {

// Optionals keep "not answered" apart from an answer of JSON null, which backup_write_file gives
// on success.
struct Capture : ipc::Responder {
  std::optional<json> resolved, rejected;
  void resolve(json v) override { resolved = std::move(v); }
  void reject(json v) override { rejected = std::move(v); }
};

class BackupCommands : public testing::Test {
 protected:
  void SetUp() override { backup::register_backup_commands(registry_); }

  std::shared_ptr<Capture> call(const std::string& name, json args) {
    auto capture = std::make_shared<Capture>();
    ipc::Call c{name, std::move(args), capture, {}};
    EXPECT_TRUE(ipc::dispatch(registry_, c)) << name;
    // The two flags must differ: this fails when neither resolve nor reject was called, and also
    // when both were.
    EXPECT_NE(capture->resolved.has_value(), capture->rejected.has_value()) << name << " answered once";
    return capture;
  }

  ipc::Registry registry_;
};

}  // namespace

TEST_F(BackupCommands, KeysAreThoseOfTheCommandTable) {
  std::ifstream in(std::string(PELORY_SOURCE_DIR) + "/src/ipc/commands.json");
  json table = json::parse(in);
  int found = 0;
  for (const auto& row : table) {
    const auto* spec = registry_.find(row["name"].get<std::string>());
    // The table also has rows for commands this registry does not hold, and those are passed over.
    if (!spec) continue;
    ++found;
    EXPECT_EQ(spec->keys, row["keys"].get<std::vector<std::string>>()) << spec->name;
    EXPECT_TRUE(spec->optional.empty()) << spec->name;
    EXPECT_EQ(row["thread"], "main") << spec->name;
    EXPECT_EQ(spec->runs_on, ipc::RunsOn::MainThread) << spec->name;
  }
  // The loop starts from the table, so it would not notice a registered command without a row. The
  // count does.
  EXPECT_EQ(found, int(registry_.all().size()));
  for (const char* name : {"backup_seal", "backup_unseal", "backup_write_file", "backup_read_file"})
    EXPECT_NE(registry_.find(name), nullptr) << name;
}

TEST_F(BackupCommands, SealWriteReadUnsealThroughTheDispatcher) {
  char tmpl[] = "/tmp/pelory-backup-cmd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/export.pelory";
  // The text ends in a two-byte UTF-8 character, so the round trip covers more than ASCII.
  const std::string plaintext = "{\"accounts\":[]} \xc3\xa9";

  auto sealed = call("backup_seal", {{"password", "s3cret"}, {"plaintext", plaintext}});
  // Checked with ASSERT because the next call dereferences resolved.
  ASSERT_TRUE(sealed->resolved && sealed->resolved->is_string());
  auto written = call("backup_write_file", {{"path", path}, {"contents", *sealed->resolved}});
  ASSERT_TRUE(written->resolved);
  EXPECT_TRUE(written->resolved->is_null());
  auto read = call("backup_read_file", {{"path", path}});
  ASSERT_TRUE(read->resolved);
  // The file must give back the sealed string unchanged, since that is what backup_unseal gets
  // next.
  EXPECT_EQ(*read->resolved, *sealed->resolved);
  auto opened = call("backup_unseal", {{"password", "s3cret"}, {"blob", *read->resolved}});
  ASSERT_TRUE(opened->resolved);
  EXPECT_EQ(*opened->resolved, plaintext);
  std::filesystem::remove_all(tmpl);
}

// The four commands reject with their plain texts: no AppError prefix.
TEST_F(BackupCommands, FailuresAreRejectedAsPlainTexts) {
  // The salt is 16 bytes and the nonce 12, both fixed by the test.
  const std::vector<std::uint8_t> salt(16, 1), nonce(12, 2);
  std::string blob = backup::seal_with("right", "text", salt, nonce).value();
  // A copy of the good blob with one field changed. It is later opened with the right password, so
  // the rejection must come from the kdf name and not from the password.
  json kdf = json::parse(blob);
  kdf["kdf"] = "scrypt";

  struct Case {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"backup_unseal", {{"password", "wrong"}, {"blob", blob}}, std::string(backup::kDecryptFailed)},
      {"backup_unseal", {{"password", "right"}, {"blob", kdf.dump()}}, "unsupported kdf: scrypt"},
      {"backup_unseal", {{"password", "right"}, {"blob", "{}"}}, "parse blob: missing field `version` at line 1 column 2"},
      {"backup_write_file", {{"path", "/nonexistent-folder/x.json"}, {"contents", "x"}},
       "write /nonexistent-folder/x.json: No such file or directory"},
      {"backup_read_file", {{"path", "/nonexistent-folder/x.json"}}, "read /nonexistent-folder/x.json: No such file or directory"},
      {"backup_unseal", {{"password", "right"}},
       "invalid args `blob` for command `backup_unseal`: command backup_unseal missing required key blob"},
      {"backup_seal", {{"password", 5}, {"plaintext", "x"}},
       "invalid args `password` for command `backup_seal`: invalid type: integer `5`, expected a string"},
  };
  // The last two cases have bad arguments, a missing blob and a number for the password, and their
  // answers name the argument and the command. The others pass well-formed arguments and get the
  // text of the failed operation.
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer->rejected) << c.name << " " << c.args;
    // Comparing with a JSON string also proves that the rejection is a bare string and not an
    // object.
    EXPECT_EQ(*answer->rejected, json(c.answer)) << c.name << " " << c.args;
  }
}
