// The demo's helper: writes the bundled netmail inbox, and lists what an
// area holds after a run.
//
//   quorvel_demo make AREAID      writes the demo inbox into a new area
//   quorvel_demo list AREAID...   prints every message of each area
#include <cstdio>
#include <string>

#include "msgbase/area_open.h"
#include "msgbase/fido_address.h"
#include "platform/platform.h"
#include "support/error_report.h"

using namespace qv;

namespace {

// One inbox entry. The body is written to the area byte for byte, so its lines must already end in
// a carriage return.
struct DemoMessage {
  const char* from;
  FidoAddress orig;
  const char* to;
  FidoAddress dest;
  const char* subject;
  const char* body;
  // Picks the attribute that make sets: local when true, sent when false.
  bool local_unsent;
};

// Stored in this order. Three entries go to 2:5020/1 under different names, one goes to its point
// 7, one to another node, and the last is the unsent local one.
const DemoMessage kInbox[] = {
    {"John Doe", {2, 5020, 100, 0}, "Sysop", {2, 5020, 1, 0}, "Hello from the next net",
     "Hi Sysop,\rcan you link me to the new file echo?\r", false},
    {"AreaFix", {2, 5020, 1, 0}, "John Doe", {2, 5020, 100, 0}, "Re: your request",
     "Area SU.GENERAL linked.\r", false},
    {"Anna Smith", {2, 5030, 55, 0}, "Point One", {2, 5020, 1, 7}, "Files for you",
     "The files you asked for are on hold for you.\r", false},
    {"Mike Jones", {2, 5030, 55, 0}, "Mike Jones", {2, 5020, 1, 0}, "Note to self",
     "Remember the meeting.\r", false},
    {"Bob Brown", {2, 5030, 55, 0}, "All", {2, 5020, 1, 0}, "Network news",
     "The segment will be updated on Friday.\r", false},
    {"Sysop", {2, 5020, 1, 0}, "Sysop", {2, 5020, 1, 0}, "Draft reply",
     "Local mail, not sent yet.\r", true},
};

// Each message is created, filled, written and closed in turn, and the area is closed once at the
// end. Returns 1 at the first failure, 0 when the whole inbox is stored.
int make(const char* area_id) {
  MessageBasePtr base;
  if (!open_or_create_message_base(area_id, base)) {
    std::fprintf(stderr, "cannot create %s\n", area_id);
    return 1;
  }
  base->set_area_class(kClassNetmail);
  for (const DemoMessage& m : kInbox) {
    if (!base->create_message()) return 1;
    base->set_addresses(m.orig, m.dest, true);
    base->insert_kludge("\x01PID: quorvel-demo");
    base->set_from_name(m.from);
    base->set_to_name(m.to);
    base->set_subject(m.subject);
    base->set_attribute(kAttrPrivate, true);
    if (m.local_unsent) {
      base->set_attribute(kAttrLocal, true);
    } else {
      base->set_attribute(kAttrSent, true);
    }
    // The body is appended behind what the message text already holds; starting at 0 would
    // overwrite the control line inserted above.
    base->seek_text(base->text_size());
    std::string body = m.body;
    // The length is passed as 16 bits, so a body added to the table must stay below 65536 bytes
    // for this single call.
    base->write_text(body.data(), static_cast<std::uint16_t>(body.size()));
    if (!base->write_message()) return 1;
    base->close_message();
  }
  close_message_base(base);
  return 0;
}

// A missing area is reported but still returns 0, so main goes on to the next one.
int list(const char* area_id) {
  MessageBasePtr base;
  std::printf("%s:\n", area_id + 1);
  if (!open_message_base(area_id, base)) {
    std::printf("  (no such area)\n");
    return 0;
  }
  // Read as netmail, as the sorter does: JAM then rebuilds the INTL line
  // that carries the destination address.
  base->set_area_class(kClassNetmail);
  base->seek_from(1);
  int count = 0;
  while (base->has_current()) {
    // A message that cannot be read is passed over uncounted, so an area holding just such
    // messages shows as empty.
    if (base->read_message()) {
      ShortString from, to, subject;
      FidoAddress orig, dest;
      base->get_from_name(from);
      base->get_to_name(to);
      base->get_subject(subject);
      base->get_addresses(orig, dest);
      std::printf("  #%d  %s (%s) -> %s (%s): %s\n", base->current_number(), from.c_str(),
                  format_address(orig).c_str(), to.c_str(), format_address(dest).c_str(),
                  subject.c_str());
      base->close_message();
      ++count;
    }
    base->seek_next();
  }
  if (count == 0) std::printf("  (empty)\n");
  close_message_base(base);
  return 0;
}

}  // namespace

// Exit code 2 means a wrong command line; otherwise it is the result of make, or 0 after list.
int main(int argc, char** argv) {
  platform::set_arguments(argc, argv);
  install_error_report();
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 3) return make(argv[2]);
  if (command == "list" && argc >= 3) {
    for (int i = 2; i < argc; ++i) list(argv[i]);
    return 0;
  }
  std::fprintf(stderr, "usage: quorvel_demo make AREAID | list AREAID...\n");
  return 2;
}
