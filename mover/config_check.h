// The configuration check (quorvel --check CONFIGFILE): every line a run
// reads but would not understand, or that cannot do what it seems to say.
//
// A run ignores lines it does not understand, without a word (a misspelt
// keyword, MOVE ON, a rule without its comma); the check lists them, with
// their line numbers, from what the configuration reader itself made of
// each line (ConfigLineReport), so that it reads every line as a run does.
// It opens no area and writes nothing: the only look at the file system is
// whether NETMAIL areas and the directories of LOG and DUPEFILE exist.
//
// The same review runs at the start of every run: a run that reads such
// lines says in its log how many and that --check lists them, and a dry run
// shows the list before it scans.
#pragma once

#include <vector>

#include "mover/config.h"
#include "support/short_string.h"

namespace qv {

struct ConfigFinding {
  int line = 0;  // in the file, from 1
  ShortString text;
};

struct ConfigReview {
  std::vector<ConfigFinding> findings;  // in line order
  // The fatal texts with which a run refuses the configuration, in the
  // order a run checks them (a run stops at the first).
  std::vector<ShortString> refusals;
  // How many lines have a finding.
  int lines_with_findings() const;
};

// Reviews a configuration read with read_config_file, line by line (lines
// holds the report of each, in file order). Without look_at_files the
// findings that need the file system (areas and directories that do not
// exist) are left out.
ConfigReview review_config(const MoverConfig& config, const std::vector<ConfigLineReport>& lines,
                           bool look_at_files = true);

// "line N: TEXT", as the check and the dry run show a finding.
ShortString finding_line(const ConfigFinding& finding);

// The nearest of the words to `word` when it is close enough to be a typing
// slip (or the word begins with one of them followed by something that is
// no letter, such as MOVE=YES); empty when none is.
ShortString nearest_word(const ShortString& word, const std::vector<const char*>& words);

// Runs the check on the file and ends the process: exit code 0 when every
// line is understood, 1 when there are findings, 255 when a run would
// refuse the configuration (or the file does not exist).
[[noreturn]] void run_config_check(const ShortString& file_name);

}  // namespace qv
