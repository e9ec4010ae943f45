// The file handles of platform.h (File, TextFile, DirSearchState and the
// free functions beside them), passed to the file system in use
// (platform/env.h). The same on every platform.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace qv::platform {

namespace {

// Null stands for the system's own file system. The pointer is not owned here.
Env* g_env = nullptr;
bool g_syncing = true;

}  // namespace

// Takes effect with the next call of env(). The object must stay alive while installed; files
// already open keep the EnvFile they were given.
void set_env(Env* files) { g_env = files; }

Env* installed_env() { return g_env; }

// Chosen afresh on each call, so set_env and a new fault plan both work from the next operation
// on. The fault layer goes over whichever file system is in use, a replaced one too.
Env& env() {
  Env& base = g_env != nullptr ? *g_env : system_env();
  return faults::active() ? faults::layer_over(base) : base;
}

void set_syncing(bool on) { g_syncing = on; }

bool syncing() { return g_syncing; }

// QUORVEL_BUSY_WAIT wins over the default if it is one to four digits and at most 3600: "30" gives
// 30 and "0" gives 0. "9999" and "5s" are ignored, and the default is used, with a negative one
// raised to 0.
int busy_wait_seconds(int default_seconds) {
  constexpr int kMaxOverrideSeconds = 3600;
  const char* text = std::getenv("QUORVEL_BUSY_WAIT");
  // Four characters keep the sum below 10000, so it can't overflow. The null test comes first, and
  // the loop below does not touch text unless usable holds.
  bool usable = text != nullptr && *text != '\0' && std::strlen(text) <= 4;
  int seconds = 0;
  for (const char* p = text; usable && *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') usable = false;
    seconds = seconds * 10 + (*p - '0');
  }
  if (usable && seconds <= kMaxOverrideSeconds) return seconds;
  return default_seconds < 0 ? 0 : default_seconds;
}

// ---------------------------------------------------------------- File

File::File() = default;

File::~File() { close(); }

// Turns an error code into success or failure. A success leaves error_ as it was, so an earlier
// error is not wiped out by a later call that works.
bool File::took(int code) {
  if (code == 0) return true;
  error_ = code;
  return false;
}

bool File::open(std::string_view dos_path, Access access, Sharing sharing) {
  // The old file is closed before the new one is opened, and stays closed if that open fails.
  close();
  position_ = 0;
  return took(env().open(dos_path, access, sharing, file_));
}

bool File::create(std::string_view dos_path) {
  close();
  position_ = 0;
  return took(env().create(dos_path, file_));
}

bool File::create_new(std::string_view dos_path) {
  close();
  position_ = 0;
  return took(env().create_new(dos_path, file_));
}

bool File::is_open() const { return file_ != nullptr; }

// Destroying the EnvFile is what closes it. On a File that isn't open this does nothing, so it may
// be called repeatedly.
void File::close() { file_.reset(); }

std::size_t File::read(void* buffer, std::size_t count) {
  if (!file_) {
    // In this class 6 is the error for a call on a File with nothing open.
    error_ = 6;
    return 0;
  }
  std::size_t done = 0;
  const int code = file_->read_at(position_, buffer, count, done);
  // Moves on by what really arrived, even when the read reports an error. With 4 bytes left and 10
  // asked for, the position moves by 4, the result is 4 and error_ becomes 100. Asking for 0 bytes
  // sets no error.
  position_ += static_cast<std::int64_t>(done);
  if (code != 0) {
    error_ = code;
  } else if (done < count) {
    error_ = 100;  // the end of the file came first
  }
  return done;
}

std::size_t File::write(const void* buffer, std::size_t count) {
  if (!file_) {
    error_ = 6;
    return 0;
  }
  std::size_t done = 0;
  const int code = file_->write_at(position_, buffer, count, done);
  position_ += static_cast<std::int64_t>(done);
  if (code != 0) {
    error_ = code;
  } else if (done < count) {
    // The file system reported no error but took fewer bytes than given; callers see that as a
    // failed write.
    error_ = 101;
  }
  return done;
}

// The position is kept here, not in the open file: reads and writes say
// where they go, so moving costs no system call.
bool File::seek(std::int64_t position) {
  if (!file_) {
    error_ = 6;
    return false;
  }
  // A negative position is refused and the old one kept. There is no upper limit: moving beyond
  // the end is accepted here.
  if (position < 0) {
    error_ = 100;
    return false;
  }
  position_ = position;
  return true;
}

std::int64_t File::tell() {
  if (!file_) {
    error_ = 6;
    return 0;
  }
  return position_;
}

std::int64_t File::size() {
  if (!file_) {
    error_ = 6;
    return 0;
  }
  std::int64_t bytes = 0;
  if (!took(file_->size(bytes))) return 0;
  return bytes;
}

bool File::truncate() {
  if (!file_) {
    error_ = 6;
    return false;
  }
  // Cuts at the current position, not at a size passed in: seek(100) and then truncate() asks for
  // a size of 100. The position stays where it is.
  return took(file_->truncate(position_));
}

bool File::sync() {
  if (!file_) {
    error_ = 6;
    return false;
  }
  // With syncing off this reports success without reaching the file, so the fault layer neither
  // counts nor fails it. A closed File is still an error, as that is tested first.
  return !g_syncing || took(file_->sync());
}

bool File::lock_first_byte(int wait_seconds) {
  if (!file_) {
    error_ = 6;
    return false;
  }
  return took(file_->lock_first_byte(wait_seconds));
}

bool File::lock_updates(int wait_seconds) {
  if (!file_) {
    error_ = 6;
    return false;
  }
  return took(file_->lock_updates(wait_seconds));
}

void File::unlock_updates() {
  // Quiet on a closed File, unlike the lock calls, so it can be called without knowing whether the
  // file is still open.
  if (file_) file_->unlock_updates();
}

// ---------------------------------------------------------------- TextFile

struct TextFile::Impl {
  std::unique_ptr<EnvFile> file;
  bool reading = false;
  bool appending = false;
  std::int64_t at_file = 0;  // where the next read or write goes
  // Used for reading alone; TextFile::write hands its text straight to the file.
  char buffer[4096];
  // Bytes from at up to fill are read from the file but not yet handed out. The two being equal
  // means the buffer is used up.
  std::size_t fill = 0;
  std::size_t at = 0;
  // Remembers that a read returned nothing. next then stops asking the file, until reset clears
  // this for another open.
  bool eof = false;

  // Clears the reading state but leaves file alone; the callers have closed it just before.
  // Without this, bytes buffered from the previous file would be handed out as part of the next
  // one.
  void reset(bool for_reading, bool for_appending) {
    reading = for_reading;
    appending = for_appending;
    at_file = 0;
    fill = at = 0;
    eof = false;
  }

  // Next byte, or -1 at the end of the file; -2 on a read failure.
  int next() {
    if (at == fill) {
      if (eof) return -1;
      std::size_t got = 0;
      const int code = file->read_at(at_file, buffer, sizeof buffer, got);
      // On a failure the bytes in got are dropped and at_file stays, so another call would read
      // from the same place again.
      if (code != 0) {
        set_io_result(code);
        return -2;
      }
      if (got == 0) {
        eof = true;
        return -1;
      }
      at_file += static_cast<std::int64_t>(got);
      fill = got;
      at = 0;
    }
    // The cast keeps bytes from 128 up positive; a byte 255 could otherwise come out as -1 and
    // pass for the end of the file.
    return static_cast<unsigned char>(buffer[at++]);
  }
  int peek() {
    int c = next();
    // Stepping back is possible even right after a refill, because next has just moved at past the
    // byte it returned.
    if (c >= 0) --at;
    return c;
  }
};

TextFile::TextFile() : impl_(std::make_unique<Impl>()) {}

TextFile::~TextFile() { close(); }

bool TextFile::open_read(std::string_view dos_path) {
  close();
  impl_->reset(true, false);
  const int code = env().open(dos_path, Access::read, Sharing::none, impl_->file);
  if (code != 0) set_io_result(code);
  return code == 0;
}

bool TextFile::create(std::string_view dos_path) {
  close();
  impl_->reset(false, false);
  const int code = env().create(dos_path, impl_->file);
  if (code != 0) set_io_result(code);
  return code == 0;
}

bool TextFile::append(std::string_view dos_path) {
  close();
  // In this mode write uses the file's append and takes no notice of at_file.
  impl_->reset(false, true);
  const int code = env().open_append(dos_path, impl_->file);
  if (code != 0) set_io_result(code);
  return code == 0;
}

bool TextFile::is_open() const { return impl_->file != nullptr; }

// Takes LF, CR or CR LF as the end of a line and leaves it out. A last line without an ending
// still counts: "a\nb" gives "a", "b" and then false. Characters beyond max_length are read and
// dropped, so with a limit of 3 "abcdef" yields "abc" and the next call starts on the next line.
bool TextFile::read_line(std::string& line, std::size_t max_length) {
  line.clear();
  if (!impl_->file || !impl_->reading) {
    set_io_result(!impl_->file ? 103 : 104);
    return false;
  }
  int c = impl_->next();
  // Both the end of the file and a read failure give false here; the failure has set the I/O
  // result in next, while the end sets none.
  if (c < 0) return false;
  while (c >= 0 && c != '\n' && c != '\r') {
    if (line.size() < max_length) line.push_back(static_cast<char>(c));
    c = impl_->next();
  }
  // A failure within a line gives false although line already holds the part read so far.
  if (c == -2) return false;
  // peek refills the buffer if needed, so a CR LF pair split between two reads still counts as one
  // line ending.
  if (c == '\r' && impl_->peek() == '\n') impl_->next();
  return true;
}

bool TextFile::write(std::string_view text) {
  if (!impl_->file || impl_->reading) {
    set_io_result(!impl_->file ? 103 : 105);
    return false;
  }
  if (impl_->appending) {
    const int code = impl_->file->append(text.data(), text.size());
    if (code != 0) set_io_result(code);
    return code == 0;
  }
  std::size_t done = 0;
  int code = impl_->file->write_at(impl_->at_file, text.data(), text.size(), done);
  impl_->at_file += static_cast<std::int64_t>(done);
  // A short write without an error code becomes 101, as in File::write.
  if (code == 0 && done < text.size()) code = 101;
  if (code != 0) set_io_result(code);
  return code == 0;
}

// There is no buffered text to write out, so closing has nothing to fail on here and the result is
// true in each case.
bool TextFile::close() {
  impl_->file.reset();
  return true;
}

// ---------------------------------------------------------------- directories

struct DirSearchState::Impl {
  std::unique_ptr<EnvDirSearch> search;
};

DirSearchState::DirSearchState() : impl_(std::make_unique<Impl>()) {}

DirSearchState::~DirSearchState() = default;

bool DirSearchState::find_first(std::string_view dos_pattern, std::uint32_t attributes,
                                DirEntry& entry) {
  // A search belongs to the file system that was in use when it began.
  impl_->search = env().dir_search();
  return impl_->search->find_first(dos_pattern, attributes, entry);
}

bool DirSearchState::find_next(DirEntry& entry) {
  // False before any find_first and after find_close, since no search is held then.
  return impl_->search != nullptr && impl_->search->find_next(entry);
}

void DirSearchState::find_close() {
  if (impl_->search) impl_->search->find_close();
  impl_->search.reset();
}

bool entry_exists(std::string_view dos_path) {
  return !dos_path.empty() && env().entry_exists(dos_path);
}

bool is_directory(std::string_view dos_path) {
  return !dos_path.empty() && env().is_directory(dos_path);
}

// error may be null. It is written on failure only, so the caller's value survives a success; the
// rename functions below do the same.
bool delete_file(std::string_view dos_path, int* error) {
  const int code = env().delete_file(dos_path);
  if (error != nullptr && code != 0) *error = code;
  return code == 0;
}

// The error code is dropped; callers learn just whether it worked.
bool make_directory(std::string_view dos_path) { return env().make_directory(dos_path) == 0; }

bool rename_no_replace(std::string_view from, std::string_view to, int* error) {
  const int code = env().rename_no_replace(from, to);
  if (error != nullptr && code != 0) *error = code;
  return code == 0;
}

bool replace_file(std::string_view from, std::string_view to, int* error) {
  const int code = env().replace_file(from, to);
  if (error != nullptr && code != 0) *error = code;
  return code == 0;
}

bool sync_directory(std::string_view dos_directory) {
  return !g_syncing || env().sync_directory(dos_directory) == 0;
}

bool sync_files(std::string_view dos_directory, const std::vector<std::string>& names) {
  // With syncing off or no names there is nothing to do, which counts as success, and the file
  // system is not called.
  return !g_syncing || names.empty() || env().sync_files(dos_directory, names) == 0;
}

}  // namespace qv::platform
