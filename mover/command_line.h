// The command line: an option in front of the configuration file's name.
//
//   quorvel CONFIGFILE             a run
//   quorvel --dry-run CONFIGFILE   the same with -n: shows what a run would
//                                  do and changes nothing
//   quorvel --check CONFIGFILE     lists the lines of the configuration
//                                  a run would not understand; reads no
//                                  area and changes nothing
//   quorvel --pack AREAID          reclaims the deleted messages' space in
//                                  one area (mover/pack_area.h)
//   quorvel --help                 banner, usage and options
//   quorvel --version              the banner line
//
// Any other first argument is the configuration file's name; arguments
// behind the name are ignored.
#pragma once

#include "support/short_string.h"

namespace qv {

enum class Command { usage, help, version, run, dry_run, check, pack };

struct CommandLine {
  Command command = Command::usage;
  ShortString config_name;  // for run, dry_run and check; pack: the area id
};

// Reads the arguments the platform layer holds.
CommandLine read_command_line();

// The usage text and the options, as --help shows them after the banner.
void show_help();

}  // namespace qv
