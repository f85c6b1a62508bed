#pragma once
// Files written for the user at a path they chose (a saved message or attachment, a backup, a staged update, a key
// file). The bytes go to a temp file beside the target, which is then renamed over it: a failure never leaves a
// half-written file under the chosen name, and a file that was there stays whole until the new one is complete.
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::core {

// A temp file beside its target, written piece by piece and renamed over the target by commit(); dropped
// without a commit it is removed. No folder is created. A symbolic link is followed: its target is replaced, as
// writing through the link would. An existing file's permission bits are kept. Failures are Io errors with the
// system's text ("No such file or directory"), or "the folder {dir} is not writable" when the folder takes no
// new file (writing the file in place instead would destroy it when the write fails part-way).
class AtomicFile {
 public:
  static Result<AtomicFile> open(const std::string& path);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Status write(std::string_view bytes);
  // Forgets what was written so far.
  Status restart();
  // Flushes to disk and renames over the target; the temp file is gone either way.
  Status commit();

 private:
  AtomicFile(int fd, std::string temp, std::string target) : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  void discard();

  int fd_ = -1;
  std::string temp_;
  std::string target_;
};

// The whole file in one go.
Status write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace pelory::core
