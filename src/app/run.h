#pragma once

namespace pelory::app {

// The whole life of the process on its main thread; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace pelory::app
