/*
 * Keeps the application's shared state in one function-local static, built on first call.
 */
#include "app/state.h"

namespace pelory::app {

SharedState& shared_state() {
  static SharedState s;
  return s;
}

}  // namespace pelory::app
