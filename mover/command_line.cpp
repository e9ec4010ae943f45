#include "mover/command_line.h"

#include <string>

#include "platform/platform.h"

namespace qv {

namespace {

struct Option {
  const char* long_name;
  const char* short_name;  // "" when there is none
  Command command;
  const char* help;
};

constexpr Option kOptions[] = {
    {"--dry-run", "-n", Command::dry_run, "read the areas and show what a run would do; change nothing"},
    {"--check", "", Command::check, "list the lines a run would not understand; change nothing"},
    {"--pack", "", Command::pack, "AREAID: reclaim the space of the area's deleted messages"},
    {"--help", "", Command::help, "show this text"},
    {"--version", "", Command::version, "show the version line"},
};

}  // namespace

CommandLine read_command_line() {
  CommandLine line;
  if (platform::argument_count() < 1) return line;
  const std::string first = platform::argument(1);
  int name_at = 1;
  line.command = Command::run;
  for (const Option& option : kOptions) {
    if (first == option.long_name || (*option.short_name != '\0' && first == option.short_name)) {
      line.command = option.command;
      name_at = 2;
    }
  }
  const bool needs_name = line.command == Command::dry_run || line.command == Command::check ||
                          line.command == Command::pack;
  if (needs_name && platform::argument_count() < 2) line.command = Command::usage;
  if (line.command == Command::run || line.command == Command::dry_run ||
      line.command == Command::check || line.command == Command::pack) {
    line.config_name = ShortString(platform::argument(name_at));
  }
  return line;
}

void show_help() {
  platform::console_write_line("Usage: QUORVEL.EXE configname");
  platform::console_write_line("       QUORVEL.EXE --dry-run configname");
  platform::console_write_line("       QUORVEL.EXE --check configname");
  platform::console_write_line("       QUORVEL.EXE --pack AREAID");
  platform::console_write_line("");
  platform::console_write_line("Options, in front of configname:");
  for (const Option& option : kOptions) {
    std::string names = *option.short_name != '\0'
                            ? std::string(option.short_name) + ", " + option.long_name
                            : std::string("    ") + option.long_name;
    names.resize(15, ' ');
    platform::console_write_line("  " + names + option.help);
  }
}

}  // namespace qv
