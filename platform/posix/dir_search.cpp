// Directory search by DOS wildcard pattern and attribute mask on POSIX.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/faults.h"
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

}  // namespace

struct DirSearchState::Impl {
  DIR* dir = nullptr;
  std::string native_dir;
  std::string pattern;
  std::uint32_t mask = 0;

  bool next(DirEntry& entry) {
    if (dir == nullptr) return false;
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (!dos_name_match(pattern, name)) continue;
      struct stat st;
      std::string full = native_dir + name;
      if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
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
      if ((special & ~mask) != 0) continue;
      entry.name = name;
      entry.attributes = attrs;
      entry.dos_date_time = pack_mtime(st.st_mtime);
      entry.size = static_cast<std::uint32_t>(st.st_size);
      return true;
    }
    return false;
  }

  void close() {
    if (dir != nullptr) {
      ::closedir(dir);
      dir = nullptr;
    }
  }
};

DirSearchState::DirSearchState() : impl_(std::make_unique<Impl>()) {}

DirSearchState::~DirSearchState() { impl_->close(); }

bool DirSearchState::find_first(std::string_view dos_pattern, std::uint32_t attributes,
                                DirEntry& entry) {
  impl_->close();
  std::string pattern(dos_pattern);
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  std::string::size_type slash = pattern.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  impl_->pattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  impl_->mask = attributes;
  impl_->native_dir = dir.empty() ? std::string() : native_path(dir);
  if (!impl_->native_dir.empty() && impl_->native_dir.back() != '/') impl_->native_dir += '/';
  if (impl_->pattern.empty()) return false;
  faults::listed();
  impl_->dir = ::opendir(impl_->native_dir.empty() ? "." : impl_->native_dir.c_str());
  if (impl_->dir == nullptr) note_system_error(errno);  // a missing directory, say
  return impl_->next(entry);
}

bool DirSearchState::find_next(DirEntry& entry) { return impl_->next(entry); }

void DirSearchState::find_close() { impl_->close(); }

}  // namespace qv::platform
