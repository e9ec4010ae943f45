// Directory search by DOS wildcard pattern and attribute mask on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <cerrno>
#include <string>

#include "platform/env.h"
#include "platform/platform.h"
#include "platform/posix/checked_walk.h"
#include "platform/posix/native_paths.h"
#include "support/wildcard.h"

namespace qv::platform {
namespace {

std::uint32_t pack_mtime(time_t t) {
  struct tm lt {};
  if (::localtime_r(&t, &lt) == nullptr) return 0;
  int year = lt.tm_year + 1900;
  if (year < 1980) return (1 << 5) | 1;  // 1980-01-01, the earliest DOS date
  // The year field holds 7 bits: later stamps show as the latest DOS time
  // rather than wrapping round to 1980.
  if (year > 2107) return (31 + 32 * 12 + 512 * 127) | ((29 + 32 * 59 + 2048 * 23) << 16);
  std::uint32_t date = static_cast<std::uint32_t>(lt.tm_mday + 32 * (lt.tm_mon + 1) + 512 * (year - 1980)) & 0xFFFF;
  std::uint32_t time = static_cast<std::uint32_t>(lt.tm_sec / 2 + 32 * lt.tm_min + 2048 * lt.tm_hour) & 0xFFFF;
  return date | (time << 16);
}

class PosixSearch : public EnvDirSearch {
 public:
  ~PosixSearch() override { find_close(); }

  bool find_first(std::string_view dos_pattern, std::uint32_t attributes,
                  DirEntry& entry) override {
    find_close();
    std::string pattern_path(dos_pattern);
    for (char& c : pattern_path) {
      if (c == '\\') c = '/';
    }
    std::string::size_type slash = pattern_path.rfind('/');
    std::string dir =
        slash == std::string::npos ? std::string() : pattern_path.substr(0, slash + 1);
    pattern_ = slash == std::string::npos ? pattern_path : pattern_path.substr(slash + 1);
    mask_ = attributes;
    native_dir_ = dir.empty() ? std::string() : native_path(dir);
    if (!native_dir_.empty() && native_dir_.back() != '/') native_dir_ += '/';
    if (pattern_.empty()) return false;
    // The directory is reached by the rules of checked_walk.h: a link that
    // another user planted on the way is not followed.
    const int fd = open_directory(native_dir_.empty() ? std::string(".") : native_dir_, true);
    if (fd < 0) {
      const int refused = take_refusal();
      note_system_error(refused != 0 ? refused : errno);  // a missing directory, say
      return false;
    }
    dir_ = ::fdopendir(fd);
    if (dir_ == nullptr) {
      note_system_error(errno);
      ::close(fd);
      return false;
    }
    return next(entry);
  }

  bool find_next(DirEntry& entry) override { return next(entry); }

  void find_close() override {
    if (dir_ != nullptr) {
      ::closedir(dir_);
      dir_ = nullptr;
    }
  }

 private:
  bool next(DirEntry& entry) {
    if (dir_ == nullptr) return false;
    while (struct dirent* e = ::readdir(dir_)) {
      std::string name = e->d_name;
      if (!dos_name_match(pattern_, name)) continue;
      struct stat st;
      // A link is listed as what it leads to (or as itself when it leads
      // nowhere), so that opening it names it as refused rather than the
      // listing passing over it without a word.
      const int at = ::dirfd(dir_);
      if (::fstatat(at, name.c_str(), &st, 0) != 0 &&
          ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      std::uint32_t attrs = 0;
      if (S_ISDIR(st.st_mode)) {
        attrs |= kAttrDirectory;
      } else {
        attrs |= kAttrArchive;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attrs |= kAttrSystem;
      if ((st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
      if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= kAttrHidden;
      std::uint32_t special = attrs & (kAttrHidden | kAttrSystem | kAttrDirectory);
      if ((special & ~mask_) != 0) continue;
      entry.name = name;
      entry.attributes = attrs;
      entry.dos_date_time = pack_mtime(st.st_mtime);
      entry.size = static_cast<std::uint32_t>(st.st_size);
      return true;
    }
    return false;
  }

  DIR* dir_ = nullptr;
  std::string native_dir_;
  std::string pattern_;
  std::uint32_t mask_ = 0;
};

}  // namespace

std::unique_ptr<EnvDirSearch> posix_dir_search() { return std::make_unique<PosixSearch>(); }

}  // namespace qv::platform
