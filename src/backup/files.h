#pragma once
// Backup files at paths the user chose. Failures are the complete plain texts ("write {path}: {cause}").
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/wipe.h"
#include "core/result.h"

namespace pelory::backup {

// A backup holds a few accounts; anything this large is not one of ours.
inline constexpr std::uint64_t kMaxBackupFileBytes = std::uint64_t(64) << 20;

// Writes a temp file in the target's folder, syncs it and renames it over the target, so a failed write leaves
// an earlier backup intact. No folder is created.
core::Result<core::Unit> write_file(std::string_view path, std::string_view contents);

// The whole file as UTF-8 text, at most kMaxBackupFileBytes.
core::Result<std::string> read_file(std::string_view path);

}  // namespace pelory::backup
