#pragma once
// The backup operations fail with plain texts that the page shows unchanged, not with AppError.
#include <string>
#include <variant>

namespace pelory::backup {

struct Failure {
  std::string text;
};

template <class T>
using Outcome = std::variant<T, Failure>;

template <class T>
bool failed(const Outcome<T>& o) {
  return std::holds_alternative<Failure>(o);
}

// Overwrites a buffer that held a password or a plaintext before it is released.
void wipe(std::string& s);

}  // namespace pelory::backup
