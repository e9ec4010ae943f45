/*
 * Turns the open message into two short-lived files, runs the rule's program on them and sorts
 * what happened into an outcome. run_exec_action leads: msg_file_bytes and rfc_text build the
 * contents, write_hand_over stores them and gives back the paths, and exec_arguments puts those
 * paths and the other values into the words. The files must exist before the arguments are built,
 * since the codes expand to their names. describe_exec_result later words the outcome for the log.
 */
#include "mover/exec_action.h"

#include <cstring>

#include "msgbase/le_codec.h"
#include "msgbase/msgdir/msgdir_header.h"
#include "platform/platform.h"

namespace qv {

namespace {

// The whole text of the open message, from its start.
std::string whole_text(MessageBase& message) {
  std::string text;
  Stream* stream = message.text_stream();
  // A message without a text stream, or with an empty one, gives an empty string, not an error.
  if (stream == nullptr) return text;
  const std::int32_t size = stream->size();
  if (size <= 0) return text;
  text.resize(static_cast<std::size_t>(size));
  stream->seek(0);
  std::size_t done = 0;
  while (done < text.size()) {
    // The stream takes a 16-bit count, so the text is read in pieces of at most 32768 bytes: 70000
    // bytes come as 32768, 32768 and 4464.
    const auto want = static_cast<std::uint16_t>(std::min<std::size_t>(text.size() - done, 32768));
    const std::uint16_t got = stream->read(text.data() + done, want);
    done += got;
    if (got < want) break;
  }
  // After a short read only the bytes that came are kept, without the zeros that resize put behind
  // them.
  text.resize(done);
  return text;
}

template <std::size_t N>
void put_text(std::array<std::uint8_t, N>& field, const ShortString& text) {
  // At most N - 1 bytes are copied, which leaves the last one for the ending zero. No zero is
  // written here, so the field must be zeroed beforehand.
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field.data(), text.data(), n);
}

// A file in the directory for short-lived files that no other holds: a
// new name each time (an existing file of the name, planted or left, is
// passed over). Empty when none could be made.
std::string write_hand_over(const std::string& suffix, const std::string& bytes,
                            std::string& reason) {
  // Lives as long as the process, so each call and each further attempt gets a new number: process
  // 4321 tries qv4321-1.msg, then qv4321-2.msg.
  static int serial = 0;
  const std::string dir = platform::temp_directory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "/qv" + std::to_string(platform::process_id()) + "-" +
                             std::to_string(++serial) + suffix;
    platform::File file;
    if (!file.create_new(path)) {
      // Error 5 stands for a name already in use and leads to the next number. Other errors would
      // meet the next name too, so they end the search with a reason.
      if (file.error() == 5) continue;
      reason = "cannot create " + path + ": " + platform::system_error_text(file.error());
      return {};
    }
    const std::size_t written = file.write(bytes.data(), bytes.size());
    file.close();
    if (written != bytes.size()) {
      // A program must not get half a message, so a file written in part is removed and the call
      // fails.
      platform::delete_file(path);
      reason = "cannot write " + path;
      return {};
    }
    return path;
  }
  reason = "no free name for a file in " + dir;
  return {};
}

}  // namespace

std::string program_path(const std::string& program) {
  if (program.find_first_of("/\\") == std::string::npos) return program;
  return platform::native_path(program);
}

std::vector<std::string> exec_arguments(const Action& action, const PercentValues& values) {
  std::vector<std::string> words;
  for (const std::string& w : action.words) {
    std::string word = expand_percent_codes(w, values);
    // An argument ends at a zero byte: what follows it is not passed.
    const std::size_t zero = word.find('\0');
    if (zero != std::string::npos) word.resize(zero);
    words.push_back(std::move(word));
  }
  // Done after the codes are replaced, so a slash that came from a value also makes the word a
  // path. Only the program's own word is changed; the arguments stay as expanded.
  if (!words.empty()) words[0] = program_path(words[0]);
  return words;
}

std::string msg_file_bytes(MessageBase& message) {
  MsgFileHeader h;
  ShortString text;
  message.get_from_name(text);
  put_text(h.from_name, text);
  message.get_to_name(text);
  put_text(h.to_name, text);
  message.get_subject(text);
  put_text(h.subject, text);
  MsgDateTime date;
  message.get_date_written(date);
  // The written date is used up, as text and packed, before the same variable is filled with the
  // arrival date.
  format_msgdir_date_text(date, h.date_text);
  h.date_written = pack_date_time(date);
  message.get_date_arrived(date);
  h.date_arrived = pack_date_time(date);
  FidoAddress orig, dest;
  message.get_addresses(orig, dest);
  // Only net and node are carried over, each cut to 16 bits.
  h.orig_node = static_cast<std::uint16_t>(orig.node);
  h.orig_net = static_cast<std::uint16_t>(orig.net);
  h.dest_node = static_cast<std::uint16_t>(dest.node);
  h.dest_net = static_cast<std::uint16_t>(dest.net);
  // Goes through the attribute codes by doubling, which works as long as they are single bits in a
  // row. Each one set in the message is translated to its bit in the header.
  for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
    if (message.has_attribute(code)) h.attributes |= msgdir_attribute_bit(code);
  }
  std::string bytes(kMsgFileHeaderSize, '\0');
  encode_msg_file_header(h, reinterpret_cast<std::uint8_t*>(bytes.data()));
  bytes += whole_text(message);
  // The text ends with a zero byte even when it is empty, so the result has at least
  // kMsgFileHeaderSize + 1 bytes.
  bytes += '\0';
  return bytes;
}

// The header lines come from the values and the rest from the message, so both must belong to the
// same message. Control lines may stand anywhere in the text, so the body is gathered apart and
// added after the last header line.
std::string rfc_text(MessageBase& message, const PercentValues& v) {
  std::string out;
  out += "From: " + v.from_name.str() + " <" + format_address(v.orig_address).str() + ">\n";
  out += "To: " + v.to_name.str() + " <" + format_address(v.dest_address).str() + ">\n";
  out += "Subject: " + v.subject.str() + "\n";
  out += "Date: " + percent_date_text(v.written) + "\n";
  out += "X-FTN-Area: " + v.area_id.str() + "\n";
  out += "X-FTN-Number: " + std::to_string(v.number) + "\n";
  const std::string text = whole_text(message);
  std::string body;
  std::size_t at = 0;
  while (at < text.size()) {
    // A line ends at CR, and one LF right behind it is dropped: "A", CR, LF, CR, "B" gives "A", an
    // empty line and "B", each ended by LF. An LF without a CR before it stays inside its line.
    std::size_t end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\0') ++end;
    const std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line[0] == kSoh) {
      out += "X-FTN-Kludge: " + std::string(line.substr(1)) + "\n";
    } else {
      body += std::string(line) + "\n";
    }
    // A zero byte ends the text: the line before it is already added, and what follows is not
    // handed over.
    if (end < text.size() && text[end] == '\0') break;
    at = end + 1;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return out + "\n" + body;
}

ExecResult run_exec_action(const Action& action, MessageBase& message, PercentValues values) {
  ExecResult result;
  // values is this function's own copy, so the file names set here do not reach the caller's.
  values.msg_file = write_hand_over(".msg", msg_file_bytes(message), result.reason);
  if (values.msg_file.empty()) {
    result.outcome = ExecResult::Outcome::hand_over_failed;
    return result;
  }
  values.rfc_file = write_hand_over(".txt", rfc_text(message, values), result.reason);
  if (values.rfc_file.empty()) {
    // The first file is already there when the second fails, so it has to go here.
    platform::delete_file(values.msg_file);
    result.outcome = ExecResult::Outcome::hand_over_failed;
    return result;
  }
  const platform::ProgramRun run =
      platform::run_child_program(exec_arguments(action, values), action.seconds * 1000);
  // Deleted before the outcome is sorted, so that no case can leave them behind.
  platform::delete_file(values.msg_file);
  platform::delete_file(values.rfc_file);
  switch (run.status) {
    case platform::ProgramRun::Status::exited:
      // Set only when the program ended by itself; in the other outcomes exit_code stays -1.
      result.exit_code = run.exit_code;
      result.outcome = run.exit_code == 0 ? ExecResult::Outcome::went_on : ExecResult::Outcome::stopped;
      break;
    case platform::ProgramRun::Status::not_started:
      result.outcome = ExecResult::Outcome::not_started;
      result.reason = platform::system_error_text(run.system_error);
      break;
    case platform::ProgramRun::Status::timed_out:
      result.outcome = ExecResult::Outcome::timed_out;
      break;
    case platform::ProgramRun::Status::not_supported:
      result.outcome = ExecResult::Outcome::not_supported;
      break;
  }
  return result;
}

std::string describe_exec_result(const ExecResult& r, const Action& action) {
  // The program's word as the rule has it, with its %-codes not replaced; an action without words
  // gives an empty name.
  const std::string program = action.words.empty() ? std::string() : action.words[0];
  switch (r.outcome) {
    case ExecResult::Outcome::went_on:
      return program + " ended with exit code 0";
    case ExecResult::Outcome::stopped:
      return program + " ended with exit code " + std::to_string(r.exit_code) +
             ": the message stays, its other actions are not done";
    case ExecResult::Outcome::not_started:
      return "cannot start " + program + ": " + r.reason + "; the message stays";
    case ExecResult::Outcome::timed_out:
      return program + " ran past its time limit of " + std::to_string(action.seconds) +
             " s and was ended; the message stays";
    case ExecResult::Outcome::hand_over_failed:
      return "cannot hand the message to " + program + ": " + r.reason + "; the message stays";
    case ExecResult::Outcome::not_supported:
      return "cannot start " + program + ": not supported here; the message stays";
  }
  return {};
}

}  // namespace qv
