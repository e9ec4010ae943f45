/*
 * Turns the program's arguments into a CommandLine and prints the help text. read_command_line
 * first sorts the arguments into options, looked up in kOptions, and operands, and then checks
 * both against the command that was chosen. Nothing is printed or ended on a mistake: the first
 * one found is kept as text in refused, and the caller has to look at that before it uses the
 * other fields.
 */
#include "mover/command_line.h"

#include <string>

#include "platform/platform.h"
#include "support/strings.h"

namespace qv {

namespace {

// What an option does to the command line.
enum class Effect { command, all, json };

struct Option {
  const char* long_name;
  const char* short_name;  // "" when there is none
  Effect effect;
  Command command;  // for Effect::command
  const char* help;
};

// The parser and show_help both use this table, so a new row is recognised and listed in the help
// at once, in this order. A new command also needs its operands handled in read_command_line. For
// --all and --json the command column is only a filler.
constexpr Option kOptions[] = {
    {"--dry-run", "-n", Effect::command, Command::dry_run,
     "read the areas and show what a run would do; change nothing"},
    {"--all", "", Effect::all, Command::run,
     "with --dry-run: from the first message of every area, not the stored position"},
    {"--check", "", Effect::command, Command::check,
     "list the lines a run would not understand; change nothing"},
    {"--list", "", Effect::command, Command::list,
     "list the messages of an area (or those numbered); change nothing"},
    {"--show", "", Effect::command, Command::show,
     "show one message of an area with its control lines; change nothing"},
    {"--json", "", Effect::json, Command::run, "with --list or --show: write JSON"},
    {"--pack", "", Effect::command, Command::pack,
     "AREAID: reclaim the space of the area's deleted messages"},
    {"--renumber", "", Effect::command, Command::renumber,
     "AREAID [configname]: number a *.MSG area's messages 1 to n"},
    {"--help", "", Effect::command, Command::help, "show this text"},
    {"--version", "", Effect::command, Command::version, "show the version line"},
};

#ifdef _WIN32
constexpr const char* kProgram = "QUORVEL.EXE";
#else
constexpr const char* kProgram = "quorvel";
#endif

const Option* option_named(const std::string& word) {
  for (const Option& option : kOptions) {
    // Only whole words match, so "--list=5" is an unknown option. An empty short name is passed
    // over.
    if (word == option.long_name || (*option.short_name != '\0' && word == option.short_name)) {
      return &option;
    }
  }
  return nullptr;
}

// A message number of --list or --show: a whole number from 1.
bool message_number(const std::string& word, std::int32_t& number) {
  // Digits alone are accepted, which refuses "+5" and "1a"; "0" passes here and is refused by the
  // test below.
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
  number = parse_int_view(word);
  return number > 0;
}

}  // namespace

ShortString usage_line() { return ShortString("Usage: ") + kProgram + " configname"; }

// Options may stand before, between or behind the operands. "--list AREA 5 --json 7" gives the
// command list with json set, AREA as the area and the numbers 5 and 7.
CommandLine read_command_line() {
  CommandLine line;
  const int count = platform::argument_count();
  if (count < 1) return line;
  std::vector<std::string> operands;
  const char* command_option = nullptr;
  bool command_given = false;
  bool options_end = false;
  auto refuse = [&line](const ShortString& text) {
    // Later mistakes do not replace the first, so the checks below can go on without guarding
    // against an earlier refusal.
    if (line.refused.empty()) line.refused = text;
  };
  // Arguments count from 1 to count inclusive.
  for (int i = 1; i <= count; ++i) {
    const std::string word = platform::argument(i);
    if (!options_end && word == "--") {
      options_end = true;
      continue;
    }
    // A lone "-" is an operand, and so is everything behind "--", which lets a name begin with a
    // dash.
    if (options_end || word.size() < 2 || word[0] != '-') {
      operands.push_back(word);
      continue;
    }
    const Option* option = option_named(word);
    if (option == nullptr) {
      refuse("Unknown option " + ShortString(word) + "; quorvel --help lists the options.");
      continue;
    }
    switch (option->effect) {
      case Effect::all: line.from_start = true; break;
      case Effect::json: line.json = true; break;
      case Effect::command:
        // Giving the same command twice is accepted; only two different ones are refused.
        if (command_given && line.command != option->command) {
          refuse(ShortString("The options ") + command_option + " and " + option->long_name +
                 " cannot be used together.");
        }
        command_given = true;
        command_option = option->long_name;
        line.command = option->command;
        break;
    }
  }
  if (!command_given) line.command = Command::run;
  // Help and version need no operands and skip the checks below, but a refusal from the loop above
  // stays in the line.
  if (line.command == Command::help || line.command == Command::version) return line;
  // Checked after the loop, so that --all may stand in front of --dry-run as well as behind it.
  if (line.from_start && line.command != Command::dry_run) {
    refuse("The option --all goes with --dry-run only.");
  }
  if (line.json && line.command != Command::list && line.command != Command::show) {
    refuse("The option --json goes with --list or --show only.");
  }
  if (line.command == Command::list || line.command == Command::show) {
    if (operands.empty()) {
      refuse(ShortString("The option ") + command_option + " needs an area identifier.");
      return line;
    }
    line.area_id = ShortString(operands[0]);
    for (std::size_t i = 1; i < operands.size(); ++i) {
      std::int32_t number = 0;
      if (!message_number(operands[i], number)) {
        refuse(ShortString(operands[i]) + " is no message number.");
      }
      // Added even when it was refused, so numbers is only meaningful while refused is empty.
      line.numbers.push_back(number);
    }
    if (line.command == Command::show && line.numbers.size() != 1) {
      refuse("The option --show needs an area identifier and one message number.");
    }
    return line;
  }
  if (line.command == Command::pack) {
    if (operands.size() != 1) {
      refuse("The option --pack needs one area identifier.");
      return line;
    }
    line.area_id = ShortString(operands[0]);
    return line;
  }
  if (line.command == Command::renumber) {
    if (operands.empty() || operands.size() > 2) {
      refuse("The option --renumber needs one area identifier (and a configuration file at most).");
      return line;
    }
    line.area_id = ShortString(operands[0]);
    if (operands.size() == 2) line.config_name = ShortString(operands[1]);
    return line;
  }
  // Only run, the dry run and the check get this far; they take one configuration file.
  if (operands.empty()) {
    // A missing file name asks for the usage text, but not over a refusal: "--all" alone keeps its
    // own message.
    if (line.refused.empty()) line.command = Command::usage;
    return line;
  }
  line.config_name = ShortString(operands[0]);
  if (operands.size() > 1) {
    refuse("One configuration file only: " + ShortString(operands[1]) + " is one too many.");
  }
  return line;
}

void show_help() {
  platform::console_write_line(usage_line().view());
  platform::console_write_line(std::string("       ") + kProgram + " --dry-run [--all] configname");
  platform::console_write_line(std::string("       ") + kProgram + " --check configname");
  platform::console_write_line(std::string("       ") + kProgram +
                               " --list [--json] areaid [number...]");
  platform::console_write_line(std::string("       ") + kProgram + " --show [--json] areaid number");
  platform::console_write_line(std::string("       ") + kProgram + " --pack areaid");
  platform::console_write_line(std::string("       ") + kProgram + " --renumber areaid [configname]");
  platform::console_write_line("");
  platform::console_write_line("Options, in front of configname or behind it:");
  for (const Option& option : kOptions) {
    std::string names = *option.short_name != '\0'
                            ? std::string(option.short_name) + ", " + option.long_name
                            : std::string("    ") + option.long_name;
    // Pads the names to one column. The longest, four blanks and "--renumber", takes 14 characters
    // and keeps one blank before its help; a name that filled more than 15 would be cut.
    names.resize(15, ' ');
    platform::console_write_line("  " + names + option.help);
  }
}

}  // namespace qv
