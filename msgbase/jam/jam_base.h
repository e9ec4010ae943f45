// JamBase: the MessageBase of a JAM area, stored in four files that share one
// base name: header (.JHR), index (.JDX), text (.JDT) and last-read (.JLR).
// Record layouts are in jam_layout.h.
//
// While an area is open its four files stay open; the header, index and text
// files let others read but not write them. The 1024-byte file header is
// held in memory from open_area to close_area, which alone writes it back,
// so the counts on disk lag behind while the area is open; the index is held
// in memory too, and so are the sizes of the header and text files. Message
// n is the (n - base_number)-th index record still counted. Message headers
// and texts are only ever appended. Deleting a message marks its index
// record deleted on disk at once and takes it (with every other record
// marked deleted) out of the count, which renumbers every later message;
// the marked records leave the index file when the area is closed, in one
// rewrite, so that deleting message after message costs the same for each.
// A run that ends before leaves them marked, which is a sound index: the
// next open compacts it, since it no longer holds active_count records.
//
// Other programs share the area. A compaction (at close, or at an open that
// finds marked records) first sets the JAM deleted bit in the header of
// every message deleted here, then lowers every number of the last-read
// file by the records removed at or below it, so that each reader's
// position stays on the same message, and only then rewrites the index.
// While deletions wait for it, the last-read operations translate between
// the numbers on disk and the renumbered ones.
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
#include "msgbase/message_base.h"
#include "msgbase/record_ranks.h"
#include "msgbase/stream.h"
#include "support/short_string.h"

namespace qv {

// Status codes of JamBase.
constexpr std::int32_t kJamNoHeaderFile = 0x2000;  // open: .JHR missing
constexpr std::int32_t kJamNoIndexFile = 0x2001;   // open: .JDX missing
constexpr std::int32_t kJamNoTextFile = 0x2002;    // open: .JDT missing
// open: .JHR cannot be opened, or is shorter than its 1024-byte file header.
constexpr std::int32_t kJamHeaderOpenFailed = 0x2003;
// open: .JDX cannot be opened, read or (when it needs compacting) written.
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
// write_message: the names, subject and control lines need more than 12288
// bytes of subfields. The message is refused whole; nothing is written.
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
  // emptied. When the index does not hold active_count records it is
  // compacted first.
  bool open_area(const ShortString& path) override;
  // Never empties an existing file: creates only the files that are missing
  // (a new header file gets a fresh file header), then opens the area as
  // open_area does.
  bool create_area(const ShortString& path) override;
  // True when all four files exist.
  bool area_exists(const ShortString& path) override;
  void close_area() override;
  bool message_exists(std::int32_t number) override;
  // No number below base_number exists, so moving between messages never
  // walks through them one by one (an area may be numbered far from 1).
  void seek_next() override;
  void seek_previous() override;
  // A message's id is the number it had when the area was opened: deleting
  // messages in front of it renumbers it, its id stays (until the area is
  // closed).
  std::int32_t current_id() override;
  void seek_id(std::int32_t id) override;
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
  bool has_attribute(std::uint32_t code) override;
  void set_attribute(std::uint32_t code, bool on) override;
  void get_date_written(MsgDateTime& date) override;
  void get_date_arrived(MsgDateTime& date) override;
  void set_date_written(const MsgDateTime& date) override;
  void set_date_arrived(const MsgDateTime& date) override;
  // Stores the open message: its text and header at the ends of the text and
  // header files, then its index record (the record last, so that it never
  // points at data that is not yet there). Body lines are stored whole,
  // whatever their length. False, with nothing written, for subfields over
  // 12288 bytes (kJamSubfieldsTooLong) and in the cases of kJamNotOpened.
  bool write_message() override;
  // Writes the 76 fixed bytes of the open message's stored header back.
  bool write_header() override;
  bool create_message() override;
  // Removes the current message: its index record is marked deleted and
  // leaves the count (the index file is compacted at close). The message must
  // have been read (or stored) since it became current — it need not be
  // open any more — otherwise nothing changes and the answer is false
  // (kJamNotOpened; kJamBadHeaderOffset when there is no current message).
  // Afterwards the current number is one below the number that the message
  // which followed the deleted one now carries — the deleted number - 1 (0
  // when it was the first), less one for every record that another program
  // had marked deleted in front of it, since those go too — so that
  // seek_next makes the follower current: a scan that deletes as it goes
  // looks at every message exactly once.
  bool delete_message() override;
  // The high_read of the first last-read record whose user_id is `user`, as
  // a number of the area as it is now (also while deletions wait for the
  // compaction, and in a read-only area that was compacted in memory).
  std::int32_t get_lastread(std::int32_t user) override;
  // Updates that record in place, or appends one (user_crc = user_id = user)
  // behind the last whole record. The number is one of the area as it is
  // now; it is stored as the number the message has on disk until the next
  // compaction, which lowers it with all the others.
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

  // ---- for tests and diagnostics ----
  const JamFileHeader& file_header() const { return file_header_; }

 private:
  bool file_name(std::string_view ext, ShortString& name);
  // Closes and destroys every file stream that is open; forgets the index.
  void drop_files();
  bool fail_open(std::int32_t code);
  // Resets the error state of the index, text, header and last-read files.
  void reset_all();
  // Reads the index file's whole records into index_. False, with index_
  // empty, when they cannot be read.
  bool load_index();
  bool record_deleted(std::size_t k) const;
  // Removes the deleted records from index_ and the index file (a partial
  // record at the end of the file goes too); active_count becomes the number
  // of records kept. Before the index, the headers of the messages deleted
  // here get the deleted bit and the last-read numbers are lowered. `hint`
  // names the record just marked, or is -1. False when a file cannot be
  // written; index_ then holds what the index file holds.
  bool compact_index(std::int32_t hint);
  // Writes index_ whole as the new index file (rewrite_whole) and opens it
  // in place of the old one. False when it was not replaced; index_file_ is
  // then the old file, or none when neither can be opened.
  bool replace_index_file();
  // Sets kJamAttrDeleted in the headers of removed_headers_.
  bool mark_headers_deleted();
  // Lowers every last_read and high_read of the last-read file by the
  // records at the places `removed` (ascending) that a compaction removes.
  bool lower_lastread_numbers(const std::vector<std::uint32_t>& removed);
  // A number of the last-read file and the number the same message has in
  // the area as it is now, both ways.
  std::int32_t current_number_of(std::int32_t stored);
  std::int32_t stored_number_of(std::int32_t current);
  // The index file offset of message `number`; false outside the area.
  bool index_offset_of(std::int32_t number, std::int32_t& offset);
  bool read_index_record(std::int32_t offset, JamIndexRecord& record);
  // Shared part of read_message and read_message_kludges.
  bool load_message(bool with_body);
  bool copy_stored_text();
  // The message's lines turned into subfields and the stored body.
  bool split_text(JamMessageHeader& header, JamSubfields& subfields, Stream& body);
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
  ShortString from_name_;
  ShortString to_name_;
  ShortString subject_;
  JamMessageHeader message_header_;
  JamSubfields subfields_;
  JamSubfields new_subfields_;  // write_message's, before they are stored
  // The open message's text holds its body (not only its control lines).
  bool body_loaded_ = false;
  StreamPtr header_file_;
  StreamPtr index_file_;
  StreamPtr text_file_;
  // The index file's whole records, kept equal to the file while the area
  // is open (others may not write the file meanwhile), so that navigation
  // and compaction need not read it again.
  std::vector<std::uint8_t> index_;
  std::int32_t deleted_records_ = 0;  // records of index_ marked deleted
  // Which records of index_ still carry numbers.
  RecordRanks ranks_;
  // Records marked deleted that still carry numbers (marked by another
  // program): they leave the count with the next deletion.
  std::int32_t counted_deleted_ = 0;
  // Header offsets of the messages deleted here since the last compaction.
  std::vector<std::int32_t> removed_headers_;
  // A read-only area compacted in memory: the places of the records that
  // left, which the numbers of the last-read file still count.
  std::vector<std::uint32_t> unstored_removed_;
  // The sizes of the header and text files, kept while the area is open.
  std::int32_t header_size_ = 0;
  std::int32_t text_size_ = 0;
  // Takes the record at `k` (a place in index_) out of the count.
  void uncount(std::size_t k);
  // Reads both sizes from the files.
  void take_file_sizes();
  // True when the index file is missing or holds no whole record.
  bool holds_no_record();
  // create_area made files whose names are not yet on the disk.
  bool made_files_ = false;
};

}  // namespace qv
