// The names the program gives the files and directories it creates, for
// tests that look for them on disk.
//
// The program is given its paths in capitals (configuration values arrive
// upper-cased). The POSIX build creates a new name in lower case, or in the
// case of the area files it goes with; the Windows build creates it as
// given.
#pragma once

#include <string>

namespace qv::test {

// Letters A to Z as small letters.
std::string lower_ascii(std::string text);
// `relative`, a path of names the build under test creates below a test's
// directory (every component new), as that build spells it: lower case
// from the POSIX build, as given from the Windows build.
std::string made(const std::string& relative);
// The same for what the tests make by calling the program's code in their
// own process, the POSIX build: lower case.
std::string made_here(const std::string& relative);
// A path as the build under test shows it on the console and in the log:
// the POSIX build as it is on the disk (`on_disk`), the Windows build as
// the configuration gives it (`configured`).
std::string shown(const std::string& on_disk, const std::string& configured);

}  // namespace qv::test
