#pragma once
#include "host/host.h"

namespace pelory::app {

// The host configuration of the main window, as compiled into the program.
host::HostConfig build_app_context();

}  // namespace pelory::app
