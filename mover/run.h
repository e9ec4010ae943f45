// The program's entry point and outer loop.
#pragma once

namespace qv {

// The text that follows the long tag in the banner.
inline constexpr const char* kCredit = "netmail sorter for JAM, Squish and *.MSG areas";

// Runs the whole program: banner, configuration, every NETMAIL area in
// order, "End work.". Does not return: the process ends with 0, 255 or a
// run-time error number.
[[noreturn]] void run_mover(int argc, char** argv);

}  // namespace qv
