#include "mover/copy.h"

#include <map>
#include <string>

#include "mover/failure_report.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/strings.h"

namespace qv {

namespace {

// The destination as the log shows it, found once for each one named (it
// exists once its first copy is written).
const ShortString& shown_destination(const ShortString& destination) {
  static std::map<std::string, ShortString> shown;
  auto [it, made] = shown.try_emplace(destination.str());
  if (made) it->second = shown_area(destination);
  return it->second;
}

}  // namespace

std::int32_t copy_to_destination(MessageBase& source, MessageSnapshot& message,
                         const ShortString& destination, bool mark_unsent,
                         Destinations& destinations) {
  LogFile& log = *the_log();
  MessageBase* dest = &destinations.open_for_copy(destination);
  dest->set_area_class(kClassNetmail);
  const ShortString source_message =
      "message " + int_to_text(source.current_number()) + " of " + shown_area(message.area_id);
  platform::clear_system_error();
  if (!dest->create_message()) {
    // The reason is taken before the '?' entry is written (a write of the
    // log clears it).
    const ShortString reason = system_reason();
    report_failure("Cannot create a message in " + shown_area(destination) + " for " + source_message,
                   dest->status());
    log.error(kShortTag, ShortString("Cannot create message: ") + int_to_text(dest->status()) + reason);
  }

  source.get_addresses(message.orig_address, message.dest_address);
  dest->set_addresses(message.orig_address, message.dest_address, false);
  dest->set_from_name(message.from_name);
  dest->set_to_name(message.to_name);
  dest->set_subject(message.subject);

  MsgDateTime date;
  source.get_date_written(date);
  dest->set_date_written(date);
  source.get_date_arrived(date);
  dest->set_date_arrived(date);

  for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
    dest->set_attribute(code, source.has_attribute(code));
  }
  if (mark_unsent) dest->set_attribute(kAttrSent, false);

  // The copy's text is the source's text, byte for byte: whatever the
  // address setters wrote into the new text is replaced.
  Stream* from = source.text_stream();
  Stream* to = dest->text_stream();
  from->seek(0);
  to->seek(0);
  to->copy_from(*from, from->size());
  to->truncate();

  // A source that keeps its addresses outside the text (a *.MSG header
  // without MSGID or INTL lines) would reach a format that takes them from
  // the text with none at all: then the address lines go into the copy.
  // They are INTL, FMPT and TOPT only: a MSGID is the source's or none, as
  // replies and duplicate checks know the message by it.
  FidoAddress got_orig, got_dest;
  dest->get_addresses(got_orig, got_dest);
  if ((got_orig.zone == 0 && message.orig_address.zone != 0) ||
      (got_dest.zone == 0 && message.dest_address.zone != 0)) {
    dest->set_orig_address_lines(message.orig_address);
    dest->set_dest_address(message.dest_address);
  }

  platform::clear_system_error();
  if (!dest->write_message()) {
    const ShortString reason = system_reason();
    const ShortString what = "Cannot write " + source_message + " to " + shown_area(destination);
    report_failure(what, dest->status());
    // The line the sysop sees first says what failed and why.
    log.error(kShortTag, "Cannot write message " + int_to_text(source.current_number()) + " of " +
                             shown_area(message.area_id) + " to " + shown_area(destination) +
                             reason);
  }
  const std::int32_t number = dest->current_number();
  dest->close_message();
  destinations.copy_done();
  log.note('+', kShortTag, ShortString("Copy message to destination messagebase - ") +
                            shown_destination(destination));
  return number;
}

}  // namespace qv
