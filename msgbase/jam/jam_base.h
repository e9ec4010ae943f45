// JamBase: the MessageBase of a JAM area, stored in four files that share one
// base name: header (.JHR), index (.JDX), text (.JDT) and last-read (.JLR).
// Record layouts are in jam_layout.h.
//
// While an area is open its four files stay open; the header, index and text
// files let others read but not write them. The 1024-byte file header is
// held in memory while the area is open; its counts are written back after
// every message stored or deleted, and with the rest of it at close. The
// index is held in memory too, and so are the sizes of the header and text
// files. Message n is index record n - base_number. Message headers and
// texts are only ever appended.
//
// A message is deleted as every JAM program does it: its header gets the
// deleted bit, its index record stays in place with both fields 0xFFFFFFFF,
// and active_count is lowered. Numbers never move, so readers' last-read
// records and article numbers stay valid. A message whose header has the
// deleted bit, or whose index record is marked, does not exist, whoever
// deleted it. Deleted messages leave the files only when the area is packed
// (jam_pack.h).
//
// Damaged files are met without reading outside what was really read: a
// header file shorter than its file header does not open, only whole index
// and last-read records count, a header or text that an index record or a
// message header places outside its file is not read (status codes below),
// and the subfield walk stays within the bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/fido_address.h"
#include "msgbase/jam/jam_layout.h"
#include "msgbase/jam/jam_pack.h"
#include "msgbase/pack_commit.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "support/short_string.h"

namespace qv {

// Status codes of JamBase.
constexpr std::int32_t kJamNoHeaderFile = 0x2000;  // open: .JHR missing
constexpr std::int32_t kJamNoIndexFile = 0x2001;   // open: .JDX missing
constexpr std::int32_t kJamNoTextFile = 0x2002;    // open: .JDT missing
// open: .JHR cannot be opened, or is shorter than its 1024-byte file header.
constexpr std::int32_t kJamHeaderOpenFailed = 0x2003;
// open: .JDX cannot be opened or read.
constexpr std::int32_t kJamIndexOpenFailed = 0x2004;
constexpr std::int32_t kJamTextOpenFailed = 0x2005;   // open: .JDT cannot be opened
// read: seeking the header file or reading the message header failed, or
// less than a message header's 76 bytes lie at its offset.
constexpr std::int32_t kJamHeaderReadFailed = 0x2006;
// read: no such message (number outside base_number .. highest_number, a
// deleted or missing index record), or its header_offset lies inside the
// file header or beyond the header file's end. delete_message: no current
// message, or it does not exist.
constexpr std::int32_t kJamBadHeaderOffset = 0x2007;
// read: text_offset or text_length place the text outside the text file, or
// the text cannot be read whole.
constexpr std::int32_t kJamBadText = 0x2008;
constexpr std::int32_t kJamHeaderCreateFailed = 0x200A;  // create: .JHR
constexpr std::int32_t kJamIndexCreateFailed = 0x200B;   // create: .JDX
constexpr std::int32_t kJamTextCreateFailed = 0x200C;    // create: .JDT
constexpr std::int32_t kJamNoLastReadFile = 0x200D;      // open: .JLR missing
constexpr std::int32_t kJamLastReadFailed = 0x200F;      // open/create: .JLR
// No longer given: control lines that do not fit as subfields stay in the
// stored text (write_message). Kept so that the number stays taken.
constexpr std::int32_t kJamSubfieldsTooLong = 0x2010;
// write_message, write_header, delete_message: the message was not opened
// as the operation needs — nothing was read or created; only its control
// lines were read (write_message: its body would be lost); a deletion moved
// its index record since; its header was never stored (write_header); it is
// not the current message, or was already deleted (delete_message).
constexpr std::int32_t kJamNotOpened = 0x2011;
// write_message, write_header, delete_message: writing a file failed.
constexpr std::int32_t kJamWriteFailed = 0x2012;

class JamBase final : public MessageBase {
 public:
  JamBase();
  ~JamBase() override;

  // ---- MessageBase operations, in their fixed order ----
  void destroy(bool free) override;
  // Opens the four files of an existing area. The last-read file is never
  // emptied. An active_count that differs from the index records that are
  // not marked deleted is set to their number (written back with the file
  // header). A pack cut short is completed (or undone) first; a read-only
  // open of an area whose pack was cut short after its mark fails with
  // kJamPackUnfinished, since only an open for writing completes it.
  bool open_area(const ShortString& path) override;
  // Never empties an existing file: creates only the files that are missing
  // (a new header file gets a fresh file header), then opens the area as
  // open_area does.
  bool create_area(const ShortString& path) override;
  // True when all four files exist.
  bool area_exists(const ShortString& path) override;
  void close_area() override;
  // True when number has an index record that is not marked deleted and
  // whose header does not carry the deleted bit.
  bool message_exists(std::int32_t number) override;
  // No number below base_number exists, so moving between messages never
  // walks through them one by one (an area may be numbered far from 1).
  void seek_next() override;
  void seek_previous() override;
  // A message's id is its number: numbers never move.
  std::int32_t current_id() override;
  void seek_id(std::int32_t id) override;
  // A message whose header carries the deleted bit is not read: status
  // kStatusMessageGone (deleted by another program since it was looked at).
  bool read_message() override;
  bool read_message_kludges() override;
  bool close_message() override;
  // base_number + index records - 1: deleted messages keep their numbers.
  std::int32_t highest_number() override;
  // active_count: the messages not deleted.
  std::int32_t message_count() override;
  void get_from_name(ShortString& name) override;
  void get_to_name(ShortString& name) override;
  // The subject; of a file attach or request, every name of its file
  // subfields, joined by blanks in their order.
  void get_subject(ShortString& subject) override;
  // A message's addresses are those of its header: the origin and
  // destination subfields of a stored message, or what set_orig_address and
  // set_dest_address gave a new one. Only when there is none (zone 0) are
  // they taken from the text's control lines; a MSGID never overrides them.
  void get_orig_address(FidoAddress& addr) override;
  void get_dest_address(FidoAddress& addr) override;
  void get_addresses(FidoAddress& orig, FidoAddress& dest) override;
  void set_from_name(const ShortString& name) override;
  void set_to_name(const ShortString& name) override;
  void set_subject(const ShortString& subject) override;
  void set_orig_address(const FidoAddress& addr, bool new_msgid) override;
  void set_dest_address(const FidoAddress& addr) override;
  bool has_attribute(std::uint32_t code) override;
  void set_attribute(std::uint32_t code, bool on) override;
  void get_date_written(MsgDateTime& date) override;
  void get_date_arrived(MsgDateTime& date) override;
  void set_date_written(const MsgDateTime& date) override;
  void set_date_arrived(const MsgDateTime& date) override;
  // Stores the open message: its text and header at the ends of the text and
  // header files, then its index record (the record last, so that it never
  // points at data that is not yet there), then the counts. Body lines are
  // stored whole, whatever their length. Control lines become subfields
  // (those over the format's limit for their kind as general control
  // lines); those that do not fit stay in the stored text.
  // False, with no index record written, in the cases of kJamNotOpened and
  // kJamWriteFailed.
  bool write_message() override;
  // Writes the 76 fixed bytes of the open message's stored header back.
  bool write_header() override;
  bool create_message() override;
  // Deletes the current message: its header gets the deleted bit, then its
  // index record is marked deleted, then active_count is lowered (and the
  // counts written). The message must have been read (or stored) since it
  // became current — it need not be open any more — otherwise nothing
  // changes and the answer is false (kJamNotOpened; kJamBadHeaderOffset when
  // there is no current message). The current number stays: seek_next goes
  // to the message behind.
  bool delete_message() override;
  // The high_read of the first last-read record whose user_id is `user`.
  std::int32_t get_lastread(std::int32_t user) override;
  // Updates that record in place, or appends one (user_crc = user_id = user)
  // behind the last whole record.
  void set_lastread(std::int32_t user, std::int32_t number) override;
  // Where a new control line goes: behind the control lines that lead the
  // text, or at its start when it begins with another line (a message
  // without header control lines), never behind the body.
  std::int32_t kludge_insert_position() override;
  // Puts the text, header and index files on the disk, and the directory
  // when this open made files in it.
  bool sync() override;
  // Needs the message's index record alone, not its header.
  bool delete_id(std::int32_t id) override;

  // Rewrites the area without its deleted messages (jam_pack.h) and closes
  // it. False with a status of jam_pack.h when it did not; the area is
  // then as it was (kJamPackUnfinished: the next open for writing
  // completes it) and still open unless kJamPackUnfinished.
  bool pack(JamPackResult& result);

  // ---- for tests and diagnostics ----
  const JamFileHeader& file_header() const { return file_header_; }
  // The control lines the last write_message kept in the stored text, since
  // they did not fit as subfields.
  std::int32_t lines_left_in_text() const { return lines_left_in_text_; }

 private:
  bool file_name(std::string_view ext, ShortString& name);
  // The name of one of a pack's files, spelled like the area's files.
  bool pack_file_name(std::string_view ext, ShortString& name);
  // Completes a pack whose mark is on the disk (its new files copied over
  // the area's, through the streams open on them), or drops the new files
  // of one cut short before it. False when a copy failed.
  bool settle_pack();
  // The pack's new files and the area files they take the place of, in the
  // order they are copied (the header file last: its lock guards the area).
  bool pack_files(std::vector<PackedFile>& files);
  // The pack mark is there: the area's files are those of a pack cut short.
  bool pack_committed();
  // Closes and destroys every file stream that is open; forgets the index.
  void drop_files();
  bool fail_open(std::int32_t code);
  // Resets the error state of the index, text, header and last-read files.
  void reset_all();
  // Reads the index file's whole records into index_. False, with index_
  // empty, when they cannot be read.
  bool load_index();
  bool record_deleted(std::size_t k) const;
  // The attributes of the header at `offset`; false when none lies there.
  bool header_attributes(std::int32_t offset, std::uint32_t& attributes);
  // Writes modification_counter and active_count of file_header_ in place.
  bool store_counts();
  // The index file offset of message `number`; false outside the area.
  bool index_offset_of(std::int32_t number, std::int32_t& offset);
  bool read_index_record(std::int32_t offset, JamIndexRecord& record);
  // Shared part of read_message and read_message_kludges.
  bool load_message(bool with_body);
  bool copy_stored_text();
  // The message's lines turned into subfields and the stored body.
  bool split_text(JamMessageHeader& header, JamSubfields& subfields, Stream& body,
                  bool trailing_in_body);
  // Offset of `user`'s last-read record, or -1; its contents in record.
  std::int32_t find_lastread(std::int32_t user, JamLastReadRecord& record);
  void clear_message_fields();

  StreamPtr lastread_file_;
  std::int32_t new_text_offset_ = 0;
  std::int32_t new_text_length_ = 0;
  JamFileHeader file_header_;
  // Offset of the open message's stored header; -1 when it has none.
  std::int32_t open_header_offset_ = -1;
  JamIndexRecord open_index_record_;
  // Offset of the open message's index record; -1 when there is none to
  // store it under.
  std::int32_t index_position_ = -1;
  FidoAddress orig_address_;
  FidoAddress dest_address_;
  // The header's addresses (subfields read, or set): they count over the
  // text's control lines when their zone is not 0.
  FidoAddress header_orig_;
  FidoAddress header_dest_;
  ShortString from_name_;
  ShortString to_name_;
  ShortString subject_;
  JamMessageHeader message_header_;
  JamSubfields subfields_;
  JamSubfields new_subfields_;  // write_message's, before they are stored
  // The open message's text holds its body (not only its control lines).
  bool body_loaded_ = false;
  std::int32_t lines_left_in_text_ = 0;
  StreamPtr header_file_;
  StreamPtr index_file_;
  StreamPtr text_file_;
  // The index file's whole records, kept equal to the file while the area
  // is open (others may not write the file meanwhile), so that navigation
  // need not read it again.
  std::vector<std::uint8_t> index_;
  // The sizes of the header and text files, kept while the area is open.
  std::int32_t header_size_ = 0;
  std::int32_t text_size_ = 0;
  // Reads both sizes from the files.
  void take_file_sizes();
  // True when the index file is missing or holds no whole record.
  bool holds_no_record();
  // create_area made files whose names are not yet on the disk.
  bool made_files_ = false;
};

}  // namespace qv
