// The command line: options and the configuration file's name, in any
// order (an option behind the name counts as one in front of it, as GNU
// getopt takes them; "--" ends the options).
//
//   quorvel CONFIGFILE                 a run
//   quorvel --dry-run CONFIGFILE       the same with -n: shows what a run
//                                      would do and changes nothing; with
//                                      --all from the first message of
//                                      every NETMAIL area
//   quorvel --check CONFIGFILE         lists the lines of the configuration
//                                      a run would not understand; reads no
//                                      area and changes nothing
//   quorvel --list AREAID [N...]       the messages of an area (or the ones
//                                      numbered), one line each
//   quorvel --show AREAID N            one message: its header and its text
//                                      (--json for both: JSON for scripts)
//   quorvel --pack AREAID              reclaims the deleted messages' space
//                                      in one area (mover/pack_area.h)
//   quorvel --renumber AREAID [CONFIGFILE]
//                                      numbers a *.MSG area's messages 1 to
//                                      n (mover/renumber_area.h)
//   quorvel --help                     banner, usage and options
//   quorvel --version                  the banner line
//
// A command line that cannot be used (no configuration named, an option
// that is none, a second name) is refused: the caller ends with exit code
// 255, never with a run.
#pragma once

#include <cstdint>
#include <vector>

#include "support/short_string.h"

namespace qv {

enum class Command { usage, help, version, run, dry_run, check, list, show, pack, renumber };

struct CommandLine {
  Command command = Command::usage;
  ShortString config_name;  // for run, dry_run and check; renumber's is optional
  // --all with --dry-run: every NETMAIL area from its first message, the
  // stored position left aside.
  bool from_start = false;
  // --list, --show, --pack and --renumber: the area, and the message numbers asked for (none:
  // every message of the area).
  ShortString area_id;
  std::vector<std::int32_t> numbers;
  bool json = false;
  // Why the command line is refused (the fatal text); empty when it is not.
  ShortString refused;
};

// Reads the arguments the platform layer holds.
CommandLine read_command_line();

// The usage line: "Usage: quorvel configname" (QUORVEL.EXE on Windows).
ShortString usage_line();

// The usage text and the options, as --help shows them after the banner.
void show_help();

}  // namespace qv
