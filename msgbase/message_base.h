// MessageBase: the one abstract object through which the mover reads and
// writes every message area, whatever its storage format.
//
// It fixes the set of operations (in a fixed order: the virtual functions
// below are declared in that order), keeps the state all formats share, and
// implements every operation that does not depend on the storage format:
// moving between messages, the message text as lines, control lines inside
// the text, deriving addresses from control lines, and the small accessors.
// SquishBase, JamBase and MsgDirBase derive from it.
//
// The text of an open message always lives in a memory stream owned by the
// object; all line and control-line operations work on that stream.
//
// An operation that a format does not provide ends the program with run-time
// error 217.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "msgbase/date_time.h"
#include "msgbase/fido_address.h"
#include "msgbase/stream.h"
#include "support/short_string.h"

namespace qv {

// Format-independent message attributes, one bit each.
enum AttributeCode : std::uint32_t {
  kAttrPrivate = 0x0001,
  kAttrCrash = 0x0002,
  kAttrReceived = 0x0004,
  kAttrSent = 0x0008,
  kAttrFileAttached = 0x0010,
  kAttrInTransit = 0x0020,
  kAttrOrphan = 0x0040,
  kAttrKillSent = 0x0080,
  kAttrLocal = 0x0100,
  kAttrHold = 0x0200,
  kAttrFileRequest = 0x0400,
  kAttrReturnReceiptRequest = 0x0800,
  kAttrIsReturnReceipt = 0x1000,
  kAttrAuditRequest = 0x2000,
  kAttrFileUpdateRequest = 0x4000,
};
constexpr int kAttributeCodeCount = 15;

// Area class bits (area_flags) and the classes of set_area_class.
constexpr std::uint32_t kAreaNetmail = 1;
constexpr std::uint32_t kAreaEchomail = 2;
constexpr std::uint32_t kAreaLocal = 4;
constexpr std::uint8_t kClassNetmail = 0;
constexpr std::uint8_t kClassEchomail = 1;
constexpr std::uint8_t kClassLocal = 2;

// The byte that opens a control line, and the prefixes the program uses.
constexpr char kSoh = '\x01';
inline constexpr const char* kMsgidPrefix = "\x01MSGID:";
inline constexpr const char* kIntlPrefix = "\x01INTL";
inline constexpr const char* kFmptPrefix = "\x01" "FMPT";
inline constexpr const char* kToptPrefix = "\x01TOPT";

// Status codes of the area-opening functions.
constexpr std::int32_t kStatusBadAreaId = 256;
constexpr std::int32_t kStatusPresentButUnopenable = 257;
// read_message, read_message_kludges: the message is no longer there (its
// file was deleted since the area was listed, by another run that moved it,
// say): no damage, the scan passes over it.
constexpr std::int32_t kStatusMessageGone = 258;

class MessageBase {
 public:
  MessageBase();
  virtual ~MessageBase();
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // ---- virtual operations, in their fixed order ----

  // Releases the object; formats first close the open message and the area.
  // Frees the object itself when free is true.
  virtual void destroy(bool free);
  virtual bool open_area(const ShortString& path);
  virtual bool create_area(const ShortString& path);
  virtual bool area_exists(const ShortString& path);
  virtual void close_area();
  virtual bool message_exists(std::int32_t number);
  virtual std::int32_t current_number();
  virtual void seek_from(std::int32_t number);
  virtual void seek_next();
  virtual void seek_previous();
  virtual bool has_current();
  virtual std::int32_t current_id();
  virtual void seek_id(std::int32_t id);
  virtual bool read_message();
  virtual bool read_message_kludges();
  virtual bool close_message();
  virtual std::int32_t highest_number();
  virtual std::int32_t message_count();
  virtual void get_from_name(ShortString& name);
  virtual void get_to_name(ShortString& name);
  virtual void get_subject(ShortString& subject);
  virtual void get_orig_address(FidoAddress& addr);
  virtual void get_dest_address(FidoAddress& addr);
  virtual void get_addresses(FidoAddress& orig, FidoAddress& dest);
  virtual void set_from_name(const ShortString& name);
  virtual void set_to_name(const ShortString& name);
  virtual void set_subject(const ShortString& subject);
  virtual void set_orig_address(const FidoAddress& addr, bool new_msgid);
  virtual void set_dest_address(const FidoAddress& addr);
  virtual void set_addresses(const FidoAddress& orig, const FidoAddress& dest, bool new_msgid);
  virtual void read_line_buffer(char* buffer, std::int16_t capacity);
  virtual void read_line(ShortString& line);
  virtual void write_line_buffer(const char* text);
  virtual void write_line(const ShortString& line);
  virtual bool text_at_end();
  virtual void seek_text(std::int32_t position);
  virtual std::int32_t text_position();
  virtual std::int32_t text_size();
  virtual void truncate_text();
  virtual void read_text(void* buffer, std::uint16_t count);
  virtual void write_text(const void* buffer, std::uint16_t count);
  virtual bool has_attribute(std::uint32_t code);
  virtual void set_attribute(std::uint32_t code, bool on);
  virtual void get_date_written(MsgDateTime& date);
  virtual void get_date_arrived(MsgDateTime& date);
  virtual void set_date_written(const MsgDateTime& date);
  virtual void set_date_arrived(const MsgDateTime& date);
  virtual bool write_message();
  virtual bool write_header();
  virtual bool find_kludge_buffer(const char* prefix, char* buffer, std::int16_t capacity);
  virtual bool get_kludge(const ShortString& prefix, ShortString& line);
  virtual void set_kludge_buffer(const char* prefix, const char* line);
  virtual void set_kludge(const ShortString& prefix, const ShortString& line);
  virtual void delete_kludge_buffer(const char* prefix);
  virtual void delete_kludge(const ShortString& prefix);
  virtual void insert_kludge_buffer(const char* line);
  virtual void insert_kludge(const ShortString& line);
  virtual Stream* text_stream();
  virtual void set_area_flag(std::uint32_t mask, bool on);
  virtual bool has_area_flag(std::uint32_t mask);
  virtual void apply_orig_kludge(const ShortString& line, FidoAddress& addr);
  virtual void apply_dest_kludge(const ShortString& line, FidoAddress& addr);
  virtual bool create_message();
  virtual bool delete_message();
  virtual std::int32_t get_lastread(std::int32_t user);
  virtual void set_lastread(std::int32_t user, std::int32_t number);
  virtual void set_area_class(std::uint8_t area_class);
  virtual void write_origin_line(const FidoAddress& addr, const ShortString& text);
  virtual std::int32_t kludge_insert_position();
  virtual void set_text_stream(StreamPtr stream);
  virtual void set_status(std::int32_t code);
  virtual std::int32_t status();
  virtual void set_open(bool flag);
  virtual bool is_open();
  virtual void set_current_number(std::int32_t number);
  virtual void set_path(const ShortString& path);
  virtual ShortString get_path();
  // Puts every message stored so far, and what leads to it (index records,
  // the names of new files), on the disk, so that a crash of the system
  // keeps it. True when there is nothing to do; false (status set) when it
  // failed: a message whose copy is not on the disk must not be deleted
  // from its source.
  virtual bool sync();
  // Deletes the message with this id (current_id), whether it was read or
  // not, as delete_message deletes the message last read; it becomes the
  // current message first. False (and nothing deleted) when there is none.
  virtual bool delete_id(std::int32_t id);
  // Looks at the area again for messages another program stored since it
  // was opened (or last looked at) without taking its lock, as a tosser
  // does in a *.MSG area: they become part of the walk, and their ids are
  // put in `found`, ascending. False (found empty) when there are none; a
  // format that others write only under its lock has none.
  virtual bool list_again(std::vector<std::int32_t>& found);

  // ---- non-virtual ----

  // The address control lines of set_orig_address without its MSGID line:
  // in a netmail area the INTL line (the current destination and addr) and
  // the FMPT line (removed for point 0). A MSGID is an identifier that
  // replies and duplicate checks name by its exact text, so whoever must
  // not change it (a JAM read, a copy that lacks address lines) writes
  // these alone. A format's own header fields are not touched.
  void set_orig_address_lines(const FidoAddress& addr);

  // Reads the local date and time and passes the same value to
  // set_date_written and set_date_arrived.
  void stamp_dates_now();

  // An area opened read-only is opened for reading alone, and nothing of
  // it is written while it is open or when it is closed (no busy mark, no
  // compaction, no header written back). Set before open_area; the
  // operations that store messages or last-read records are not for such
  // an area.
  void set_read_only(bool on) { read_only_ = on; }
  bool read_only() const { return read_only_; }

  std::int32_t kludge_line_start() const { return kludge_line_start_; }
  std::int32_t kludge_line_end() const { return kludge_line_end_; }
  std::uint32_t area_flags() const { return area_flags_; }

 protected:
  // Makes `stream` the text stream without taking ownership (a LineReader
  // borrows the stream it reads).
  void borrow_text_stream(Stream* stream);
  // The text stream; ends the program with run-time error 210 when there is
  // none, since no text operation may run without an open message.
  Stream& text();

 private:
  // Copies the text from `from` to its end into a new memory stream.
  StreamPtr copy_tail(std::int32_t from);
  // Seeks to `at`, optionally writes `line`, appends `tail` and truncates.
  void splice(std::int32_t at, const char* line, Stream& tail);
  // Applies every control line of the text, from position 0, to the
  // originating and/or destination address.
  void scan_addresses(FidoAddress* orig, FidoAddress* dest);

  std::int32_t kludge_line_start_ = 0;
  std::int32_t kludge_line_end_ = 0;
  std::int32_t status_ = 0;
  bool open_flag_ = false;
  std::uint32_t area_flags_ = 0;
  std::int32_t current_number_ = 0;
  Stream* text_stream_ = nullptr;  // the text stream, owned or borrowed
  StreamPtr owned_text_stream_;    // set when the text stream is owned
  // The text stream when it is a memory stream (as every format's is): the
  // line operations then work on its bytes in place.
  MemoryStream* memory_text_ = nullptr;
  // A line of the memory text starting at `pos`: its characters
  // [start, start + length) and where the next line starts, by the line
  // ends read_line_buffer knows (CR or 0, and an LF right behind). False
  // when pos lies outside the text.
  struct TextLine {
    std::int32_t start = 0, length = 0, next = 0;
  };
  bool memory_line(std::int32_t pos, TextLine& line);
  // The line of `bytes` (a text of `size` bytes) that starts at `pos` and
  // whose characters end at `end`, the first CR or 0 there or `size`.
  static TextLine line_ending_at(const std::uint8_t* bytes, std::int32_t size, std::int32_t pos,
                                 std::int32_t end);
  // Where the next byte c (CR or 0) of the memory text at or behind pos
  // lies (the text's size: none). A search is remembered, so that going
  // through the text line by line looks at each byte once for each of the
  // two, however far apart they are.
  struct NextByte {
    std::int32_t from = -1, at = -1;
    std::uint64_t version = 0;
    const MemoryStream* text = nullptr;
  };
  std::int32_t next_byte(std::uint8_t c, std::int32_t pos, NextByte& cache);
  NextByte next_cr_, next_zero_;
  // Where the control lines of the memory text start, from position 0 on,
  // and its last line; found once for each version of the text (the
  // control-line searches go through the same text many times). Four bytes
  // per control line and nothing per other line: a text of short lines
  // takes little more than itself.
  const std::vector<std::int32_t>& control_starts();
  // Copies the line, cut to capacity - 1 characters, and a zero into buffer.
  void copy_line(const TextLine& line, char* buffer, std::int16_t capacity) const;
  // The control line of the memory text at `start`, cut to 255 characters
  // as read_line gives it.
  ShortString control_line_at(std::int32_t start);
  // Puts line (with its CR) in place of the text's bytes [from, to); the
  // position ends behind the text.
  void replace_lines(std::int32_t from, std::int32_t to, const char* line);
  // Which text and version of it the last address scan went through: the
  // address operations ask for them several times between two changes of
  // the text. The last addresses its control lines gave, each with the
  // address it started from, for control_lines_version_ == resolved_version_.
  const MemoryStream* control_lines_text_ = nullptr;
  std::uint64_t control_lines_version_ = 0;
  std::uint64_t resolved_version_ = 0;
  bool orig_resolved_ = false, dest_resolved_ = false;
  FidoAddress orig_from_, orig_to_, dest_from_, dest_to_;
  // What control_starts found, and in which text and version of it.
  std::vector<std::int32_t> control_starts_;
  TextLine last_line_;
  bool has_lines_ = false;
  const MemoryStream* lines_text_ = nullptr;
  std::uint64_t lines_version_ = 0;
  ShortString path_;
  bool read_only_ = false;
};

// Deleter for owning pointers: destroy(true).
struct MessageBaseDeleter {
  void operator()(MessageBase* base) const {
    if (base) base->destroy(true);
  }
};
using MessageBasePtr = std::unique_ptr<MessageBase, MessageBaseDeleter>;

// A MessageBase with no storage format, made over an existing stream so that
// the line operations can read any stream. It borrows the stream: destroying
// the reader detaches it without destroying it. Only the line and
// control-line operations and the state accessors may be used on it.
class LineReader : public MessageBase {
 public:
  explicit LineReader(Stream* stream);
  ~LineReader() override;
  void destroy(bool free) override;
};

// Says in the log, as a warning with the system's reason, that the
// last-read file `name` could not be written; the run goes on (the stored
// MSGID keeps the area's position).
void warn_lastread_not_written(const ShortString& name);

}  // namespace qv
