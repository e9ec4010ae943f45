// Paths as the sysop sees them, and as the configuration keeps them.
//
// The configuration is upper-cased before it is read, so that keywords and
// names may be written in any case. Paths are not, on POSIX: they keep the
// letter case they were written in (a name is folded only where the
// program compares names, and a byte outside ASCII is never case-changed
// in a path). Every path shown on the console, in the log, by --check and
// by the dry run is the path as it is on disk: '/' as the separator and
// the letter case found on disk; a file that is not there yet keeps the
// case of the configuration. The Windows build keeps its paths upper-cased
// and shows them as written there, as it always has.
#pragma once

#include "support/short_string.h"

namespace qv {

// True when path values of the configuration keep the case they were
// written in (POSIX); false where they are upper-cased with the line
// (Windows).
bool config_keeps_path_case();

// The path as it is on disk (POSIX: platform::native_path of it; Windows:
// as given).
ShortString shown_path(const ShortString& path);

}  // namespace qv
