// Wildcard patterns: '*' matches any run of characters, '?' any one
// character, and the whole value must match.
#pragma once

#include <string_view>

namespace qv {

// Bytes compared as given, or with the ASCII letters of both sides folded.
bool wildcard_match(std::string_view pattern, std::string_view value, bool fold_case = false);

// A file name against a DOS pattern, as a directory search matches it:
// letter case aside, and "*.*" and "*" match every name, also one without a
// dot.
bool dos_name_match(std::string_view pattern, std::string_view name);

}  // namespace qv
