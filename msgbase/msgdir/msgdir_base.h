// MsgDirBase: a message area stored as a directory of stored-message files.
//
// Message number n lives in the file "n.MSG" of the area's directory: the
// 190-byte MsgFileHeader, the message text, and one zero byte. A file named
// "lastread" in the same directory holds one 16-bit last-read number per
// user index. The directory is listed once when the area is opened; the
// numbers found are kept in a presence map, so navigation never touches the
// disk, and so are the names of files written in another letter case
// ("1.msg"), which are opened as listed. No file stays open except the file
// of the open message. A 1.MSG that is a tosser's high-water mark is no
// message, and 1.MSG is never written where it may be one
// (msgdir_high_water.h). Listed names that are no message's are passed over,
// and those that look like one are named in the log (msgdir_names.h). A
// new message is written whole under a temporary
// name ("n.QVT", which "*.MSG" does not list) and then renamed to "n.MSG" in
// one step that never replaces a file: a run that ends at any moment leaves
// either no file or the whole message under its name, and a file another
// program made under that name meanwhile is never written over (the
// message takes the next number). Temporary files left by a run that ended
// in between are removed when the area is opened. An open for writing
// waits while a renumbering holds the area (msgdir_renumber.h).
//
// Where syncing is on (platform/env.h), a new message file keeps its
// temporary name until the next sync (or close_area): then the waiting
// files are put on the disk, all get their names, and the directory is put
// on the disk, so that a crash of the system never leaves a message file
// with its name but without its bytes. Until then the message reads from its
// temporary file; its file stays open, so that no other run takes it for a
// leftover.
//
// The header carries only net and node numbers; zones and points travel in
// the control lines of the text (INTL, FMPT, TOPT, MSGID).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/msgdir/msgdir_header.h"
#include "msgbase/msgdir/msgdir_names.h"
#include "msgbase/stream.h"
#include "support/number_set.h"
#include "support/short_string.h"

namespace qv {

// Status codes of this format.
constexpr std::int32_t kMsgDirNoDirectory = 4096;    // open_area: no such directory
constexpr std::int32_t kMsgDirNotPresent = 4097;     // read: number not present
constexpr std::int32_t kMsgDirCannotOpen = 4098;     // read: file cannot be opened or read
constexpr std::int32_t kMsgDirNoOpenMessage = 4099;  // close_message: nothing open
// create_message: the next number would be above 65535, the highest
// message number of the format; the message is refused rather than hidden.
constexpr std::int32_t kMsgDirAreaFull = 4100;
// sync (or close_area): new message files could not be put on the disk or
// given their names; those messages are not stored.
constexpr std::int32_t kMsgDirNotStored = 4101;
// set_lastread: the last-read file could not be written (said in the log).
constexpr std::int32_t kMsgDirLastReadFailed = 4102;
// open_area for writing: a renumbering (msgdir_renumber.h) held the area
// longer than a busy area is waited for.
constexpr std::int32_t kMsgDirRenumbering = 4103;

// Message numbers the presence map can hold: 0 ... kMsgDirNumberLimit - 1,
// every number a message file can have (msgdir_names.h).
constexpr std::int32_t kMsgDirNumberLimit = kMsgDirHighestNumber + 1;

// The zone given to an address that neither header nor control lines zone.
constexpr std::int16_t kMsgDirDefaultZone = 2;

class MsgDirBase : public MessageBase {
 public:
  MsgDirBase();
  ~MsgDirBase() override;

  void destroy(bool free) override;
  bool open_area(const ShortString& path) override;
  bool create_area(const ShortString& path) override;
  bool area_exists(const ShortString& path) override;
  void close_area() override;
  bool message_exists(std::int32_t number) override;
  std::int32_t current_id() override;
  void seek_id(std::int32_t id) override;
  // The walk of the base object, bit by bit up to the highest number, found
  // by looking at the presence map a word at a time.
  void seek_next() override;
  void seek_previous() override;
  bool read_message() override;
  bool read_message_kludges() override;
  bool close_message() override;
  std::int32_t highest_number() override;
  std::int32_t message_count() override;
  void get_from_name(ShortString& name) override;
  void get_to_name(ShortString& name) override;
  void get_subject(ShortString& subject) override;
  void get_orig_address(FidoAddress& addr) override;
  void get_dest_address(FidoAddress& addr) override;
  void get_addresses(FidoAddress& orig, FidoAddress& dest) override;
  void set_from_name(const ShortString& name) override;
  void set_to_name(const ShortString& name) override;
  void set_subject(const ShortString& subject) override;
  void set_orig_address(const FidoAddress& addr, bool new_msgid) override;
  void set_dest_address(const FidoAddress& addr) override;
  void set_addresses(const FidoAddress& orig, const FidoAddress& dest, bool new_msgid) override;
  bool has_attribute(std::uint32_t code) override;
  void set_attribute(std::uint32_t code, bool on) override;
  void get_date_written(MsgDateTime& date) override;
  void get_date_arrived(MsgDateTime& date) override;
  void set_date_written(const MsgDateTime& date) override;
  void set_date_arrived(const MsgDateTime& date) override;
  bool write_message() override;
  bool write_header() override;
  bool create_message() override;
  bool delete_message() override;
  std::int32_t get_lastread(std::int32_t user) override;
  void set_lastread(std::int32_t user, std::int32_t number) override;
  // Gives the new messages that wait for it their names (see above).
  bool sync() override;
  // A message file goes without being read.
  bool delete_id(std::int32_t id) override;
  // Lists the area again: the files another program stored since.
  bool list_again(std::vector<std::int32_t>& found) override;

  // The header of the open message.
  const MsgFileHeader& header() const { return header_; }

 private:
  // path + number + ".MSG"
  ShortString message_file_name(std::int32_t number);
  // path + number + ".QVT": a new message until it is stored.
  ShortString temp_file_name(std::int32_t number);
  // Lists path + "*.MSG" and fills the presence map, the count and the
  // highest number; removes leftover temporary files first (not when
  // opened for reading only).
  void scan_directory();
  // Remembers the name a number's file was listed or made under, when it
  // is not message_file_name's own; forget_spelling drops it.
  void note_spelling(std::int32_t number, const ShortString& name);
  // Names the listed files that are no messages in the log (msgdir_names.h).
  void name_passed_over(std::vector<std::pair<std::string, MsgFileName>>& names);
  void forget_spelling(std::int32_t number);
  void remove_leftovers();
  // Lists path + "*.MSG" again and adds the files that another program
  // stored since the listing (their numbers to `found` when given).
  void list_messages_again(std::vector<std::int32_t>* found);
  // list_messages_again, and then the highest number present or being
  // stored (its temporary file is there).
  std::int32_t list_new_messages();
  void mark_present(std::int32_t number);
  void unmark_present(std::int32_t number);
  // The lowest present number in [from, to], or 0.
  std::int32_t next_present(std::int32_t from, std::int32_t to) const;
  // The highest present number in [1, from], or 0.
  std::int32_t previous_present(std::int32_t from) const;
  // Opens the current message's file with its header; the first steps of
  // both reads; with_text also loads the text. False with the status set,
  // nothing left open, on failure.
  bool open_for_reading(bool with_text);
  // Releases the message file and the text stream.
  void drop_message();
  // Closes a new message that is not stored: its temporary file goes.
  void drop_unstored();
  // Creates the temporary file of a new message under the next free number
  // and makes it the message file; false with nothing made.
  bool make_temp_file();
  // Gives the temporary file its message file name; false when that failed,
  // with `lost` set when the temporary file was gone (nothing stored).
  bool place_created(bool& lost);

  // True when the listed 1.MSG is a high-water mark (read to find out).
  bool holds_high_water_mark(const ShortString& name);

  NumberSet present_{kMsgDirNumberLimit};
  std::int32_t high_number_ = 0;
  // MSG_HIGHWATER applies to the area: new messages are numbered from 2
  // (decided once, when the area is opened).
  bool keep_one_free_ = false;
  // The area's 1.MSG is a tosser's high-water mark: no message, and new
  // messages are numbered from 2 (msgdir_high_water.h).
  bool high_water_ = false;
  // The listed names that differ from message_file_name's only in letter
  // case, by number (where no file of exactly that name was listed): one
  // bit per number for the usual variant, a small ".msg" as Linux tools
  // and this program there write it, the map for any other.
  std::unordered_map<std::int32_t, std::string> listed_names_;
  NumberSet small_extension_{kMsgDirNumberLimit};
  // The name of the highest-numbered file listed: a new message file is
  // spelled like it (on POSIX 3.msg beside 2.msg, 3.MSG beside 2.MSG).
  ShortString spelling_model_;
  bool message_open_ = false;
  StreamPtr message_file_;  // the file of the open message, or none
  // The temporary file of a new message until it is stored, else empty.
  ShortString temp_name_;
  // New messages written whole that wait for their names (see above).
  struct Pending {
    std::int32_t number = 0;
    ShortString temp;
    StreamPtr file;  // held open until the message has its name
  };
  std::vector<Pending> pending_;
  // The last of them is the open message, whose file is message_file_.
  bool open_pending_ = false;
  const Pending* pending_of(std::int32_t number) const;
  // Puts the waiting files on the disk and gives them their names; false
  // (kMsgDirNotStored) when that failed for any of them.
  bool publish();
  MsgFileHeader header_;
};

}  // namespace qv
