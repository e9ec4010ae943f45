// EXEC: a rule's program, started directly with an argument vector (never
// through a command shell), with the message handed over as files.
//
// Before the program starts, the message is written twice into the
// system's directory for short-lived files: as a *.MSG file (the 190-byte
// stored-message header and the text, control lines included, as the area
// holds it), named by %m, and as a text with header lines in the style of
// RFC 822 (From, To, Subject, Date, the control lines as X-FTN-Kludge
// lines, an empty line, the body with LF line ends), named by %r. Each
// word of the action is one argument, its %-codes replaced inside it: a
// value (a subject with blanks, quotes, ';' or "$(...)") never splits an
// argument or adds one. Both files are deleted when the program has ended.
//
// The program's exit code decides: 0, the other actions go on; any other,
// the message's turn ends here (the later actions and rules are not done,
// and it stays in its area). A program that cannot be started, or is still
// running when its time limit is over (it is ended then), leaves the
// message in its area as well.
#pragma once

#include <string>
#include <vector>

#include "mover/action_syntax.h"
#include "mover/percent_codes.h"
#include "msgbase/message_base.h"

namespace qv {

struct ExecResult {
  enum class Outcome { went_on, stopped, not_started, timed_out, hand_over_failed, not_supported };
  Outcome outcome = Outcome::not_started;
  int exit_code = -1;  // went_on, stopped
  // not_started, hand_over_failed: what failed, for the log.
  std::string reason;
};

// The program as the system is to find it: a path (with '/' or '\') in
// the platform's form, found whatever its letter case; a bare name as
// written, looked for along the search path.
std::string program_path(const std::string& program);

// The arguments the program gets: each word with its codes replaced.
std::vector<std::string> exec_arguments(const Action& action, const PercentValues& values);

// The hand-over files' contents for the open message.
std::string msg_file_bytes(MessageBase& message);
std::string rfc_text(MessageBase& message, const PercentValues& values);

// Hands the open message over and runs the program (values.msg_file and
// rfc_file are filled in here).
ExecResult run_exec_action(const Action& action, MessageBase& message, PercentValues values);

// One line for the log: what the program did ("exit code 3", "ran past its
// time limit of 5 s and was ended", ...).
std::string describe_exec_result(const ExecResult& result, const Action& action);

}  // namespace qv
