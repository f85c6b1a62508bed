#pragma once
// Every secret of the program (account passwords, API keys, refresh tokens, the cloud session) lives in the
// Secret Service (gnome-keyring, KWallet) under the attributes service and key; never in the database.
// Entries of the earlier service "dwen-mail" are still found, moved to "pelory" when read, and removed when
// their key is written or deleted.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelory::secrets {

inline constexpr std::string_view kService = "pelory";
inline constexpr std::string_view kLegacyService = "dwen-mail";
inline constexpr std::string_view kCloudSessionKey = "cloud:session";

// The limits of the Windows credential store, kept here so that an entry that fits on one system fits on all.
inline constexpr std::size_t kMaxKeyBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;       // key "." service
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;   // 2,560 bytes as UTF-16

// None when neither service holds the key. Errors are Config: "keyring new: …", "keyring get: …",
// "keyring new (legacy): …", "keyring get (legacy): …".
core::Result<std::optional<std::string>> credential_load(std::string_view key);
// Stores or replaces the secret under "pelory", then drops the legacy entry. "keyring new: …", "keyring set: …".
core::Status credential_save(std::string_view key, std::string_view secret);
// Removes the key from both services; an absent key is no error. "keyring delete: …".
core::Status credential_delete(std::string_view key);

// The guard of the page's commands: keys the page may not reach ("oauth." refresh tokens and the cloud
// session) are refused with "{key} is not readable here".
core::Status check_secret_key(std::string_view key);

// Overwrites a buffer that held a secret before it is released.
void wipe(std::string& s);

}  // namespace pelory::secrets
