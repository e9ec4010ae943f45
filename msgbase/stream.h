// Streams: the only way the message-base formats read and write files and
// message texts.
//
// A FileStream passes each operation to a platform file (platform.h, File,
// which goes to the file system in use: platform/env.h) and copies the
// file's error state into `status`. A MemoryStream holds a message text in a
// chain of blocks whose total capacity moves only in whole steps of 8192
// bytes. Streams are made only through the functions below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/short_string.h"

namespace qv {

// File modes for new_file_stream: the low byte selects the access, the high
// byte adds the sharing request.
constexpr std::int32_t kModeCreate = 1;     // create (or empty), read and write
constexpr std::int32_t kModeReadWrite = 2;  // existing file, read and write
constexpr std::int32_t kModeRead = 4;       // existing file, read only
constexpr std::int32_t kModeWrite = 8;      // existing file, write only
// A new file, read and write, under the name as given: the caller knows
// from a listing that no file of that name exists in any letter case. An
// existing file of exactly that name is left alone and the open fails.
constexpr std::int32_t kModeCreateNew = 16;
constexpr std::int32_t kShareDenyWrite = 0x2000;  // others may read, not write

// True when the low byte of `mode` is one of the access modes above; a file
// stream is made for any other (new_file_stream).
constexpr bool is_access_mode(std::int32_t mode) {
  switch (mode & 0xFF) {
    case kModeCreate:
    case kModeCreateNew:
    case kModeReadWrite:
    case kModeRead:
    case kModeWrite: return true;
    default: return false;
  }
}

class Stream {
 public:
  Stream() = default;
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::int32_t status = 0;  // 0 = no error; otherwise the last failure
  std::int32_t mode = 0;    // the mode it was opened with (0 for memory)
  ShortString name;         // the file name (empty for memory streams)

  // Virtual operations, in their fixed order.
  // Releases what the stream holds, then the object itself when free is true.
  virtual void destroy(bool free);
  // Reads count bytes from source at its position and writes them here, in
  // pieces of at most 32768 bytes. A count of 0 or less does nothing.
  virtual void copy_from(Stream& source, std::int32_t count);
  // Reads count bytes at the position; returns how many were really read.
  // A file stream fills the missing bytes with zeros and sets `status`.
  virtual std::uint16_t read(void* buffer, std::uint16_t count);
  virtual void write(const void* buffer, std::uint16_t count);
  virtual void seek(std::int32_t position);
  virtual std::int32_t position();
  virtual std::int32_t size();
  // Puts what was written on the disk (a file stream: File::sync); nothing
  // to do for a memory stream.
  virtual void sync();
  virtual void truncate();
  virtual void reset();
};

// Deleter for owning pointers: destroy(true).
struct StreamDeleter {
  void operator()(Stream* s) const {
    if (s) s->destroy(true);
  }
};
using StreamPtr = std::unique_ptr<Stream, StreamDeleter>;

class FileStream : public Stream {
 public:
  // Opens or creates the file as the mode says; a failure leaves a non-zero
  // status. Only valid access bytes reach this constructor.
  FileStream(const ShortString& path, std::int32_t mode);

  void destroy(bool free) override;
  std::uint16_t read(void* buffer, std::uint16_t count) override;
  void write(const void* buffer, std::uint16_t count) override;
  void seek(std::int32_t position) override;
  std::int32_t position() override;
  std::int32_t size() override;
  void sync() override;
  void truncate() override;
  void reset() override;

  platform::File& file() { return file_; }

 private:
  void take_status();
  platform::File file_;
};

class MemoryStream : public Stream {
 public:
  static constexpr std::int32_t kBlockStep = 8192;

  MemoryStream();

  void destroy(bool free) override;
  void copy_from(Stream& source, std::int32_t count) override;
  std::uint16_t read(void* buffer, std::uint16_t count) override;
  void write(const void* buffer, std::uint16_t count) override;
  void seek(std::int32_t position) override;
  std::int32_t position() override;
  std::int32_t size() override;
  void sync() override;
  void truncate() override;
  // reset is not available on a memory stream (run-time error 217).

  // position(), size() and seek() without the virtual call, for the line
  // operations that go through a text line by line.
  std::int32_t at() const { return position_; }
  std::int32_t length() const { return size_; }
  void move_to(std::int32_t pos) { position_ = pos; }

  std::int32_t capacity() const { return capacity_; }
  std::size_t block_count() const { return block_lengths_.size(); }

  // The stream's size() bytes, one after the other (valid until the next
  // write, copy or truncate).
  const std::uint8_t* bytes() const { return storage_.get(); }
  // Changes with every change of the bytes: a value no other stream of the
  // process has had (0 until the first change), so that what was read from
  // a stream can be known to be current.
  std::uint64_t version() const { return version_; }
  // Puts `count` bytes in place of the bytes [from, to) and leaves the
  // position at the end, as writing them at `from`, appending what followed
  // `to` and cutting the stream there would.
  void replace(std::int32_t from, std::int32_t to, const void* bytes, std::int32_t count);

 private:
  // Sets the capacity to the smallest multiple of 8192 above n.
  void make_room(std::int32_t n);
  void grow_to(std::int32_t target);
  void shrink_to(std::int32_t target);
  // Lets storage_ go down with the capacity (when it holds more than four
  // times the capacity).
  void fit_storage();
  // Makes storage_ hold at least `end` bytes: it grows with the bytes
  // written, by half again each time, so that a short text takes little
  // memory and a long one written piece by piece is copied a few times, not
  // once per step of capacity.
  void ensure_storage(std::int64_t end);
  void reallocate(std::size_t room);
  // Clears the bytes [from, to): a gap that a write behind the end leaves.
  void fill_zeros(std::int32_t from, std::int32_t to);

  // The capacity is counted in blocks of at most 8192 bytes, as a chain of
  // such blocks would hold it; the bytes themselves lie in one piece.
  std::vector<std::int32_t> block_lengths_;
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t allocated_ = 0;
  std::int32_t position_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t size_ = 0;
  std::uint64_t version_ = 0;
  void changed();
};

// A directory search (see platform::DirSearchState for the matching rules).
class DirSearch {
 public:
  DirSearch() = default;
  virtual ~DirSearch() = default;

  ShortString name;              // last entry found
  std::uint32_t attributes = 0;  // its DOS attribute bits
  std::uint32_t date_time = 0;   // its packed DOS date and time
  std::uint32_t size = 0;        // its size in bytes

  // Virtual operations, in their fixed order.
  virtual bool find_first(const ShortString& pattern, std::uint32_t attributes);
  virtual bool find_next();
  virtual void find_close();
  virtual void destroy(bool free);

 private:
  void take(const platform::DirEntry& entry);
  platform::DirSearchState state_;
};

struct DirSearchDeleter {
  void operator()(DirSearch* d) const {
    if (d) d->destroy(true);
  }
};
using DirSearchPtr = std::unique_ptr<DirSearch, DirSearchDeleter>;

// The streams and searches of the program: a file stream on the file system
// in use (none for a bad access byte), a memory stream, a directory search.
StreamPtr new_file_stream(const ShortString& path, std::int32_t mode);
StreamPtr new_memory_stream(std::int32_t size_hint);
DirSearchPtr new_dir_search();

}  // namespace qv
