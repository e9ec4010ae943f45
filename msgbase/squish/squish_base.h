// SquishBase: the MessageBase of a Squish area (.SQD data file, .SQI index,
// .SQL last-read file; record layouts in squish_layout.h).
//
// The data and index files stay open, others may read but not write them,
// from open_area (or create_area) to close_area. The base header is held in
// memory and written back after every stored or deleted message and at
// close; the index is held in memory too. A message's number is its unique
// id; navigation walks the index records. Deleting a message marks its
// index record dead in place (frame offset 0, which names no frame); when
// the area is closed the frames of the deleted messages are given up (after
// the dead marks are on the disk) and the dead records leave the index
// file, which is written anew whole and put in place of the old one, so
// that deleting message after message costs the same for each. A run that
// ends before leaves them marked, which the next open passes over and the
// next close removes. Stored messages go into frames, reusing the frames of deleted
// messages first-fit, or at the end of the data file.
//
// The order of the writes. A stored message's frame is written first, then
// its index record, then the link that puts it on the message chain, and
// the base header (its counts, the chain's ends, the end of the frames)
// last; a frame it takes from the free chain leaves that chain before
// anything is written into it, and a frame it leaves (a message that grew)
// is given up at close, like a deleted one. A run that ends at any moment
// therefore leaves no frame on the message chain, or counted, without an
// index record (only the frames of messages deleted since the last close);
// what it may leave is a frame on no chain, a record whose frame is not yet
// linked, a chain or base header that is one step behind at the one frame
// being linked or given up, and counts one off (for the one message being
// stored or deleted). A write that fails (a full disk) is undone where the
// undoing needs no write to the data file: a frame written at the end is
// cut off again, a frame taken from the free chain is put back, a new
// index record is cut off. Only when the base header itself cannot be
// written after the link does the message stay stored with the header
// behind.
//
// Packing (squish_pack.h). Every open for writing first completes a pack
// that was cut short after its mark (or drops the new files of one cut
// short before it), under the busy mark, before anything is read; a
// read-only open refuses an area whose pack is unfinished.
//
// Mending. Every open for writing checks the area against its index, which
// is taken as the truth, and mends what disagrees: the counts (and the
// next unique id) are set from the live index records, the message chain is
// made of the frames the live records name, in index order; the frames no
// record names go on the free chain (their order there kept as far as it
// was sound), or are cut off when they are at the end of the data file; a
// frame cut short at the end that no record names is cut off; the end of
// the frames is set from the frames found. Frames are found by following
// them one after the other from the base header; where that cannot go on
// (a damaged frame header) it goes on at the next frame a record names.
// What cannot be told apart from damage is left as it is: a record that
// names no sound frame, a frame that overlaps another or lies outside the
// data file is never put on a chain and never written over, and the space
// behind a break in the frames is not used again. Before frames are given
// up the index is put on the disk. mended() says what the open mended; a
// read-only open looks at nothing and changes nothing.
//
// Damaged files are met without reading outside what was really read: a
// frame whose header, sizes or extent do not add up is not read (status
// 12295 or 12296), a partial index record at the end of the index is not a
// message, every walk of a frame chain is bounded by the number of frames
// the data file can hold, and links that do not lead to a frame of the
// expected chain are treated as absent, so that no write lands outside a
// frame header. A new frame at the end of the data file never covers the
// place a live record names (a damaged record that names a place behind
// the end): such a record is marked dead, and the mark put on the disk,
// before the frame is written there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/pack_commit.h"
#include "msgbase/squish/squish_index_image.h"
#include "msgbase/squish/squish_layout.h"
#include "msgbase/squish/squish_pack.h"
#include "msgbase/stream.h"

namespace qv {

// Status codes of SquishBase.
constexpr std::int32_t kSquishNoDataFile = 12288;
constexpr std::int32_t kSquishNoIndexFile = 12289;
constexpr std::int32_t kSquishDataOpenFailed = 12290;
constexpr std::int32_t kSquishIndexOpenFailed = 12291;
constexpr std::int32_t kSquishBadFrame = 12295;
constexpr std::int32_t kSquishFrameAccessFailed = 12296;
constexpr std::int32_t kSquishDataCreateFailed = 12297;
constexpr std::int32_t kSquishIndexCreateFailed = 12298;

// What an open for writing mended (SquishBase::mended), one bit each.
constexpr std::uint32_t kSquishMendedCounts = 1;         // message_total, high_message, next id
constexpr std::uint32_t kSquishMendedMessageChain = 2;   // links or ends of the message chain
constexpr std::uint32_t kSquishMendedFreeChain = 4;      // frames given up, free chain links or ends
constexpr std::uint32_t kSquishMendedEnd = 8;            // end_of_file set, or the data file cut

class SquishBase final : public MessageBase {
 public:
  SquishBase();
  ~SquishBase() override;

  // ---- MessageBase operations, in their fixed order ----
  void destroy(bool free) override;
  bool open_area(const ShortString& path) override;
  // Never empties an existing file: when only one of the two main files is
  // missing, only that one is made and the area is opened with the other
  // (an index made beside an existing data file is not mended against:
  // the next open takes it as the truth).
  bool create_area(const ShortString& path) override;
  bool area_exists(const ShortString& path) override;
  void close_area() override;
  bool message_exists(std::int32_t number) override;
  void seek_from(std::int32_t number) override;
  // From no current message this finds the first one.
  void seek_next() override;
  void seek_previous() override;
  // The byte offset of the current message's index record.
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
  // From the control lines when the text has an INTL, FMPT or TOPT line;
  // otherwise from the message header, each address that is filled in
  // there (a message editor's local netmail has no address lines).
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
  // Stores the open message. A created message is stored as new the first
  // time; a second call stores it again in the frame it got. False, with
  // nothing written, when the open message is no longer the current one,
  // when only its control lines were read (the body would be lost), or when
  // the data file cannot address the frame.
  bool write_message() override;
  bool write_header() override;
  bool create_message() override;
  // Removes the current message. It must have been read (or stored) since
  // it became current; otherwise false and nothing is changed. Its records
  // are marked dead at once; its frame is given up at close_area.
  bool delete_message() override;
  std::int32_t get_lastread(std::int32_t user) override;
  void set_lastread(std::int32_t user, std::int32_t number) override;
  // Puts the data and index files on the disk, and the directory when this
  // open made files in it.
  bool sync() override;
  // Needs the message's index record alone, not its frame.
  bool delete_id(std::int32_t id) override;

  // What the last open for writing found out of order and mended: 0 for
  // nothing, else kSquishMended* bits. A caller that keeps a log says so.
  std::uint32_t mended() const { return mended_; }

  // Rewrites the area without the space of its deleted messages
  // (squish_pack.h) and closes it. False with a status of squish_pack.h
  // when it did not; the area is then as it was and still open
  // (kSquishPackUnfinished: the next open for writing completes it, and the
  // area is closed).
  bool pack(SquishPackResult& result);

 private:
  // The name of one of a pack's files, spelled like the area's files.
  bool pack_file_name(std::string_view ext, ShortString& name);
  // A pack's new files and the area files they take the place of (with
  // their streams when open), in the order they are copied.
  bool pack_files(Stream* data, Stream* index, std::vector<PackedFile>& files);
  // The pack mark is there: the area's files are those of a pack cut short.
  bool pack_committed();
  // Completes a pack whose mark is on the disk, or drops the new files of
  // one cut short before it; `data` is the locked data file, `index` the
  // index file when it is open. False when a copy failed.
  bool settle_pack(Stream* data, Stream* index);
  // After a pack: the files let go (nothing written back) and the area closed.
  void let_go_after_pack();

  // Frame headers. read_frame sets status 12296 on failure.
  bool read_frame(std::uint32_t offset, SquishFrameHeader& frame);
  bool write_frame(std::uint32_t offset, const SquishFrameHeader& frame);
  // The frame header cache: a header read or written goes in, one whose
  // write failed goes out.
  void remember_frame(std::uint32_t offset, const SquishFrameHeader& frame);
  void forget_frame(std::uint32_t offset);
  // After a write to the data file that ended at `end`: the kept size
  // grows, or is read again from the file when the write failed.
  void wrote_data(std::int64_t end);
  // The frame a chain link leads to: present only when the link is not 0,
  // not `self`, and its header reads whole with the signature and `kind`.
  bool read_link(std::uint32_t link, std::uint32_t self, std::uint16_t kind,
                 SquishFrameHeader& frame);
  // Takes the frame at `offset` with links from `frame` out of a chain: a
  // neighbour is written only when its link leads back to the frame. False
  // when a write failed.
  bool unlink_frame(const SquishFrameHeader& frame, std::uint32_t offset, std::uint16_t kind,
                    std::uint32_t& head, std::uint32_t& tail);
  // Puts `frame` (at `offset`) at the tail of a chain: sets its links,
  // writes the frame and then the old tail's link to it. False when a
  // write failed.
  bool append_frame(SquishFrameHeader& frame, std::uint32_t offset, std::uint16_t kind,
                    std::uint32_t& head, std::uint32_t& tail);
  // Takes the free frame at `offset` off the free chain for a message, the
  // base header written when the chain's ends moved. False when a write
  // failed.
  bool take_free_frame(const SquishFrameHeader& frame, std::uint32_t offset);
  // Cuts the data file to `size` bytes; false when it stays longer.
  bool cut_data(std::int32_t size);
  // Cuts the index file (and index_) to `size` bytes; false when that fails.
  bool cut_index(std::int32_t size);
  // A new frame over [from, to) at the end of the data file covers no
  // place a live record names: records that name a place there (damaged
  // ones, behind the end of the frames) are marked dead and the marks put
  // on the disk. False when that cannot be done.
  bool clear_place(std::uint32_t from, std::uint64_t to);
  // Checks the area against its index and mends it (see above).
  void mend();
  // First fit on the free chain; 0 when no free frame holds `needed`.
  std::uint32_t find_free_frame(std::uint32_t needed, SquishFrameHeader& found);
  // Most frames the data file can hold: the bound of every chain walk.
  std::uint32_t chain_step_limit();

  // The text holds an INTL, FMPT or TOPT line (see get_addresses).
  bool text_names_addresses();
  // Shared part of read_message and read_message_kludges.
  bool load_message(bool with_body);
  // The text's leading control lines, packed; sets body_start.
  void pack_control_lines(std::string& packed, std::int32_t& body_start);
  // False when the write failed (the stream's status is reset).
  bool write_base_header();
  bool write_index_record(std::int32_t position, const SquishIndexRecord& record);
  // Writes the frame header, message header, control lines, body and the
  // closing zero byte at frame_offset_.
  void write_frame_contents(const std::string& packed, std::int32_t body_start);
  // The last steps of opening and creating: the files become the area's,
  // its index is read and, for writing, the area mended (unless `check` is
  // false); false (status set) when the index cannot be read.
  bool take_files(StreamPtr data, StreamPtr index, bool check = true);
  // Takes the dead records out of the index file (close_area).
  void compact_index();
  // Gives up the frames of the messages deleted since the area was opened
  // (close_area).
  void release_dead_frames();
  // True when the index file is missing or holds no whole record.
  bool holds_no_record(const ShortString& index_name);
  // Reads the index file's whole records into index_; the data file's size.
  bool load_index();
  // The record at `position` names no frame: its message was deleted.
  bool record_dead(std::int32_t position) const;

  // Index walk.
  bool read_index_record(std::int32_t position, SquishIndexRecord& record);
  void make_current(std::int32_t position);
  void clear_current();
  std::int32_t whole_index_size();
  // Scans whole records from the start; returns the offset of the first one
  // for which match(unique_id) holds, or -1.
  template <typename Match>
  std::int32_t scan_index(Match match, SquishIndexRecord& found);

  // True while frame_, frame_offset_ and message_header_ belong to the
  // current index record (it was read, created or stored and has not been
  // left or deleted since).
  bool holds_current();

  SquishIndexRecord current_index_;
  SquishFrameHeader frame_;
  std::uint32_t frame_offset_ = 0;
  bool is_new_ = false;
  SquishBaseHeader base_header_;
  SquishMessageHeader message_header_;
  std::int32_t index_position_ = 0;
  StreamPtr data_file_;
  StreamPtr index_file_;
  // The index file's records, kept equal to the file while the area is
  // open (others may not write it meanwhile), the live ones only as they
  // were read (squish_index_image.h). A deleted message's record stays in
  // its place with frame offset 0 (dead) until close_area compacts the
  // index, so that a delete writes one record, not the rest of the index.
  SquishIndexImage index_;
  // The frames of messages deleted since the area was opened, not yet
  // given up, with the place of each one's record; `linked`: still on the
  // message chain (a deleted message's), not already taken off it (the
  // frame a grown message left).
  struct DeadFrame {
    std::int32_t position = 0;
    std::uint32_t offset = 0;
    bool linked = true;
  };
  std::vector<DeadFrame> dead_frames_;
  // Live records whose frame header would lie behind the end of the data
  // file when the area was opened (damaged ones): offsets, sorted.
  std::vector<std::uint32_t> beyond_end_;
  std::uint32_t mended_ = 0;
  // create_area made files whose names are not yet on the disk.
  bool made_files_ = false;
  // The data file's size, kept while the area is open.
  std::int32_t data_size_ = 0;
  // The frame headers read or written last, by offset (0: an empty slot).
  struct CachedFrame {
    std::uint32_t offset = 0;
    SquishFrameHeader frame;
  };
  std::array<CachedFrame, 4> frame_cache_{};
  std::size_t frame_cache_next_ = 0;

  // The frame in frame_ is the stored frame of the message read or stored.
  bool frame_held_ = false;
  // The text holds the body too (not only the control lines).
  bool body_loaded_ = false;
  // index_position_ when the open message was read, created or stored.
  std::int32_t held_position_ = -1;
};

}  // namespace qv
