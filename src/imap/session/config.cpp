/*
 * Reads the server settings from JSON, turning a core::DecodeError into an error value; other
 * exceptions pass through.
 */
#include "imap/session/config.h"

namespace pelory::imap {

core::Result<ImapConfig> read_imap_config(const nlohmann::json& v) {
  try {
    return core::decode<ImapConfig>(v);
  } catch (const core::DecodeError& e) {
    return core::AppError::json(e.what());
  }
}

}  // namespace pelory::imap
