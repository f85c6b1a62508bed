/*
 * Binds four backup operations to named commands: a handler pulls its arguments, calls the
 * operation and lets an `answer` overload turn the result into a JSON value or pass the error on.
 * Sealing and unsealing wipe their local password once the operation returns.
 */
#include "backup/commands.h"

#include "backup/files.h"
#include "backup/sealed_blob.h"

namespace pelory::backup {

namespace {

ipc::Answer answer(core::Result<std::string>&& out) {
  if (!out) return std::move(out).error();
  auto& text = out.value();
  nlohmann::ordered_json value(std::move(text));
  wipe(text);  // what the move left behind (a short text stays in the string's own buffer)
  return value;
}

// A success without a value is answered as JSON null.
ipc::Answer answer(core::Result<core::Unit>&& out) {
  if (!out) return std::move(out).error();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_backup_commands(ipc::Registry& r) {
  r.add_main("backup_seal", {"password", "plaintext"}, [](ipc::Args& a) -> ipc::Answer {
    auto password = a.required<std::string>("password");
    auto plaintext = a.required<std::string>("plaintext");
    auto out = seal(password, plaintext);
    // Done before `out` is looked at, so the secrets are erased after a refused seal as well.
    wipe(password);
    wipe(plaintext);
    return answer(std::move(out));
  });

  r.add_main("backup_unseal", {"password", "blob"}, [](ipc::Args& a) -> ipc::Answer {
    auto password = a.required<std::string>("password");
    auto blob = a.required<std::string>("blob");
    auto out = unseal(password, blob);
    // The blob is sealed text, so the password is the one input erased here.
    wipe(password);
    return answer(std::move(out));
  });

  r.add_main("backup_write_file", {"path", "contents"}, [](ipc::Args& a) -> ipc::Answer {
    auto path = a.required<std::string>("path");
    auto contents = a.required<std::string>("contents");
    return answer(write_file(path, contents));
  });

  r.add_main("backup_read_file", {"path"}, [](ipc::Args& a) -> ipc::Answer {
    auto path = a.required<std::string>("path");
    return answer(read_file(path));
  });
}

}  // namespace pelory::backup
