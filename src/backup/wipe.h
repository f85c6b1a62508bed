#pragma once
// The backup operations fail with plain texts that the page shows unchanged: core::AppError::backup.
#include <string>

namespace pelory::backup {

// Overwrites a buffer that held a password or a plaintext before it is released.
void wipe(std::string& s);

}  // namespace pelory::backup
