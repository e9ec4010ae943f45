/*
 * Reads the messages of one area and writes them to the console as list lines, as full messages or
 * as one JSON object. run_area_view opens the area, settles which numbers to show, seeks each one
 * and has read_message_view copy it into a MessageView. The formatting functions work from that
 * copy alone and need no open area. What they return is gathered in vectors and written only after
 * the area is closed, and the exit code then tells whether a message was missing or unreadable.
 */
#include "mover/area_view.h"

#include <algorithm>
#include <cstdio>

#include "mover/failure_report.h"
#include "mover/filter_expr.h"
#include "msgbase/area_open.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// A value without a case of its own falls out of the switch and is named "unknown" as well.
const char* format_name(AreaKind kind) {
  switch (kind) {
    case AreaKind::jam: return "JAM";
    case AreaKind::squish: return "Squish";
    case AreaKind::msg: return "*.MSG";
    case AreaKind::unknown: break;
  }
  return "unknown";
}

// The remainder keeps a positive number to two digits, so it fits the small buffer: 7 gives "07",
// 123 gives "23".
std::string two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n % 100);
  return text;
}

std::string name_and_address(const ShortString& name, const FidoAddress& address) {
  return name.str() + " (" + format_address(address).str() + ")";
}

// A text line as the console shows it: control bytes as ^ and a letter.
std::string visible(std::string_view line) {
  std::string out;
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) {
      out += '^';
      // Adding the byte to '@' gives the caret letter: 1 becomes ^A, 27 becomes ^[. 127 has no
      // letter that way and is shown as ^?. Bytes from 128 up pass unchanged.
      out += b == 127 ? '?' : static_cast<char>('@' + b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string json_number(std::int64_t n) { return std::to_string(n); }

}  // namespace

// The view is reset first, so nothing of an earlier message survives in it, and the number is
// taken before the read, so it is set even when the result is false. Header fields, attributes and
// text are all fetched before close_message.
bool read_message_view(MessageBase& area, MessageView& view, bool with_text) {
  view = MessageView();
  view.number = area.current_number();
  if (!area.read_message()) return false;
  area.get_from_name(view.from_name);
  area.get_to_name(view.to_name);
  area.get_subject(view.subject);
  // The addresses as the rules see them (a format may take them from the
  // control lines).
  area.get_orig_address(view.orig_address);
  area.get_dest_address(view.dest_address);
  area.get_date_written(view.written);
  area.get_date_arrived(view.arrived);
  // Asks the area for one attribute bit at a time and builds a mask from the answers, so the
  // formatting functions can test bits without knowing the area's format.
  for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
    if (area.has_attribute(code)) view.attributes |= code;
  }
  view.size = area.text_size();
  ShortString line;
  if (area.get_kludge(kMsgidPrefix, line)) {
    // The line comes with its prefix, which is cut off here so that msgid holds the value alone.
    // Without such a line msgid stays empty, which is shown as "-" or as a JSON null.
    view.msgid = trim(line.substr(std::string_view(kMsgidPrefix).size()));
  }
  if (with_text) {
    Stream* text = area.text_stream();
    const std::int32_t size = text->size();
    // A size of zero or below gives an empty text, and the read loop is then skipped.
    view.text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    text->seek(0);
    std::size_t done = 0;
    while (done < view.text.size()) {
      // The count passed to read is a 16-bit value, so a long text is read in pieces of at most
      // 32768 bytes: 70000 bytes take 32768, 32768 and 4464.
      const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(view.text.size() - done, 32768));
      text->read(view.text.data() + done, piece);
      done += piece;
    }
  }
  area.close_message();
  return true;
}

std::string date_text(const MsgDateTime& d) {
  return std::to_string(d.year) + "-" + two(d.month) + "-" + two(d.day) + " " + two(d.hour) + ":" +
         two(d.minute) + ":" + two(d.second);
}

std::string attribute_text(std::uint32_t attributes) {
  std::string words;
  for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
    if ((attributes & code) == 0) continue;
    // A bit for which attribute_word has no word is left out without a trace, so the result can be
    // empty although bits are set.
    if (const char* word = attribute_word(code)) {
      if (!words.empty()) words += ' ';
      words += word;
    }
  }
  return words;
}

std::string list_line(const MessageView& v) {
  const std::string attributes = attribute_text(v.attributes);
  // Missing attributes are written as "-", so that the place between subject and size is never
  // blank.
  return std::to_string(v.number) + "  " + date_text(v.written) + "  " +
         name_and_address(v.from_name, v.orig_address) + " to " +
         name_and_address(v.to_name, v.dest_address) + "  \"" + visible(v.subject.view()) +
         "\"  " + (attributes.empty() ? "-" : attributes) + "  " + std::to_string(v.size) +
         " bytes";
}

std::vector<std::string> show_lines(const MessageView& v) {
  const std::string attributes = attribute_text(v.attributes);
  std::vector<std::string> lines = {
      "Number:     " + std::to_string(v.number),
      "Written:    " + date_text(v.written),
      "Arrived:    " + date_text(v.arrived),
      "From:       " + name_and_address(v.from_name, v.orig_address),
      "To:         " + name_and_address(v.to_name, v.dest_address),
      "Subject:    " + visible(v.subject.view()),
      "Attributes: " + (attributes.empty() ? std::string("-") : attributes),
      "Size:       " + std::to_string(v.size) + " bytes",
      "MSGID:      " + (v.msgid.empty() ? std::string("-") : visible(v.msgid.view())),
      "",
  };
  // start is the first byte not yet put into a line. For "a", CR, LF, "b" the CR at 1 ends "a",
  // the LF is skipped and start becomes 3, which leaves "b" for the step after the loop. Two line
  // ends in a row give an empty line.
  std::size_t start = 0;
  const std::string& t = v.text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\r' && t[i] != '\n') continue;
    lines.push_back(visible(std::string_view(t).substr(start, i - start)));
    // CR LF is one line end.
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Only a last line without a line end is left over here; a text that ends in CR adds no empty
  // line.
  if (start < t.size()) lines.push_back(visible(std::string_view(t).substr(start)));
  return lines;
}

std::string json_string(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 32 || b >= 127) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Strings go through json_string and numbers are written bare. The text is included only on
// request, and the view must then have been read with its text, or an empty string is written.
std::string json_message(const MessageView& v, bool with_text) {
  std::string attributes = "[";
  for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
    if ((v.attributes & code) == 0) continue;
    if (const char* word = attribute_word(code)) {
      // The string already holds the opening bracket, so a size above 1 means that a word came
      // before and a comma is due.
      if (attributes.size() > 1) attributes += ",";
      attributes += json_string(word);
    }
  }
  attributes += "]";
  std::string out = "{\"number\":" + json_number(v.number) +
                    ",\"written\":" + json_string(date_text(v.written)) +
                    ",\"arrived\":" + json_string(date_text(v.arrived)) +
                    ",\"from\":" + json_string(v.from_name.view()) +
                    ",\"from_address\":" + json_string(format_address(v.orig_address).view()) +
                    ",\"to\":" + json_string(v.to_name.view()) +
                    ",\"to_address\":" + json_string(format_address(v.dest_address).view()) +
                    ",\"subject\":" + json_string(v.subject.view()) +
                    ",\"attributes\":" + attributes + ",\"size\":" + json_number(v.size) +
                    ",\"msgid\":" + (v.msgid.empty() ? std::string("null") : json_string(v.msgid.view()));
  if (with_text) out += ",\"text\":" + json_string(v.text);
  return out + "}";
}

// Works in stages: open the area, collect the numbers, read and format each message, close the
// area, print, exit. A message that cannot be shown is noted and the loop goes on, so one bad
// number does not hide the others.
void run_area_view(const CommandLine& command_line) {
  // Failures are shown on the console alone: the view keeps no log.
  set_the_log(new LogFile(ShortString(), false));
  LogFile& log = *the_log();
  const ShortString& id = command_line.area_id;
  MessageBasePtr area;
  platform::clear_system_error();
  const bool opened = open_message_base(id, area, true);
  // The code below uses area without testing opened again, so it relies on the error call to end
  // the run here.
  if (!opened) {
    report_failure(ShortString("Cannot open ") + shown_area(id), last_area_error());
    log.error(kShortTag, ShortString("unable to open messagebase - ") + id_for_message(id));
  }
  // Read as the scan reads a NETMAIL area: the addresses and their control
  // lines come out the same.
  area->set_area_flag(kAreaEchomail | kAreaLocal, false);
  area->set_area_flag(kAreaNetmail, true);
  const bool show = command_line.command == Command::show;
  const bool json = command_line.json;
  // The numbers asked for, or every message of the area.
  std::vector<std::int32_t> numbers = command_line.numbers;
  // The numbers are collected before any message is read, so both ways of asking share the loop
  // below. An empty area leaves the list empty and is no problem: the exit code is 0. A number
  // given twice is shown twice.
  if (numbers.empty()) {
    for (area->seek_from(1); area->has_current(); area->seek_next()) {
      numbers.push_back(area->current_number());
    }
  }
  std::vector<std::string> shown;
  std::vector<std::string> problems;  // console lines, or JSON objects
  // Filled in step with problems: this one takes the console wording, problems takes the JSON
  // objects, and only the set for the chosen form is printed.
  std::vector<std::string> problem_lines;
  for (const std::int32_t number : numbers) {
    area->seek_from(number);
    MessageView view;
    // The position after the seek need not be the message asked for, so its number is compared
    // too. If 12 is asked for and the area stands on 13, 12 is reported as missing rather than 13
    // shown in its place.
    if (!area->has_current() || area->current_number() != number) {
      problem_lines.push_back("There is no message " + std::to_string(number) + " in " +
                              shown_area(id).str() + ".");
      problems.push_back("{\"number\":" + json_number(number) + ",\"problem\":\"no such message\"}");
      continue;
    }
    if (!read_message_view(*area, view, show)) {
      // Taken right after the failed read, before the next seek uses the area again.
      const std::int32_t status = area->status();
      problem_lines.push_back(unreadable_message_text(shown_area(id), number, status).str());
      problems.push_back("{\"number\":" + json_number(number) +
                         ",\"problem\":\"cannot be read\",\"status\":" + json_number(status) + "}");
      continue;
    }
    if (json) {
      shown.push_back(json_message(view, show));
    } else if (show) {
      for (const std::string& line : show_lines(view)) shown.push_back(line);
    } else {
      shown.push_back(list_line(view));
    }
  }
  // Has to be read before the area is closed. It is the area's own message count, not the number
  // of messages shown, so it can be 40 when two were asked for.
  const std::int32_t count = area->message_count();
  close_message_base(area);

  AreaKind kind;
  parse_area_id(id, kind);
  if (json) {
    std::string out = "{\"area\":" + json_string(shown_area(id).view()) +
                      ",\"format\":" + json_string(format_name(kind)) +
                      ",\"count\":" + json_number(count) + ",\"messages\":[";
    for (std::size_t i = 0; i < shown.size(); ++i) out += (i > 0 ? "," : "") + shown[i];
    out += "],\"problems\":[";
    for (std::size_t i = 0; i < problems.size(); ++i) out += (i > 0 ? "," : "") + problems[i];
    out += "]}";
    platform::console_write_line(out);
  } else {
    if (!show) {
      platform::console_write_line("Area " + shown_area(id).str() + ", " + format_name(kind) + ", " +
                                   std::to_string(count) + " message(s)");
    }
    for (const std::string& line : shown) platform::console_write_line(line);
    for (const std::string& line : problem_lines) platform::console_write_line(line);
  }
  // problems is filled in both output forms, so it decides the exit code for the console form as
  // well.
  platform::exit_process(problems.empty() ? 0 : 1);
}

}  // namespace qv
