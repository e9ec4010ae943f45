#include "msgbase/memory_files.h"

#include <algorithm>
#include <cstring>

#include "msgbase/stream.h"
#include "support/wildcard.h"

namespace qv {

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

constexpr int kNoFile = 2;
constexpr int kNoPath = 3;
constexpr int kDenied = 5;
constexpr int kBadHandle = 6;
constexpr int kReadFault = 100;
constexpr int kWriteFault = 101;

MemoryFiles* g_files = nullptr;

}  // namespace

// ---------------------------------------------------------------- the tree

MemoryFiles::MemoryFiles() { clear(); }

MemoryFiles::~MemoryFiles() {
  if (g_files == this) g_files = nullptr;
}

void MemoryFiles::clear() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (!it->first.empty()) let_go(it);
    it = next;
  }
  if (entries_.empty()) add("", "", true);
}

void MemoryFiles::let_go(Map::iterator it) {
  Bytes bytes = std::move(it->second.bytes);
  // Storage that no open stream holds any more is kept for the next file.
  if (bytes && bytes.use_count() == 1) {
    bytes->clear();
    spare_bytes_.push_back(std::move(bytes));
  }
  spare_nodes_.push_back(entries_.extract(it));
}

MemoryFiles::Entry& MemoryFiles::add(std::string_view key, std::string_view name, bool directory) {
  Map::iterator it;
  if (spare_nodes_.empty()) {
    it = entries_.emplace(std::string(key), Entry{}).first;
  } else {
    Map::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    node.key().assign(key);
    it = entries_.insert(std::move(node)).position;
  }
  Entry& e = it->second;
  e.name.assign(name);
  e.directory = directory;
  e.bytes.reset();
  if (!directory) {
    if (spare_bytes_.empty()) {
      e.bytes = std::make_shared<std::vector<std::uint8_t>>();
    } else {
      e.bytes = std::move(spare_bytes_.back());
      spare_bytes_.pop_back();
    }
  }
  return e;
}

// The components of a path as given: empty and "." ones dropped, ".." going
// up one.
void MemoryFiles::parts_of(std::string_view dos_path, std::vector<std::string_view>& parts) {
  parts.clear();
  std::size_t at = 0;
  while (at <= dos_path.size()) {
    std::size_t end = dos_path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = dos_path.size();
    std::string_view part = dos_path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
}

void MemoryFiles::key_of(std::string_view dos_path, std::string& key, std::string* last) {
  // As parts_of, without keeping the parts: ".." cuts the key back.
  key.clear();
  std::string_view last_part;
  bool went_up = false;
  std::size_t at = 0;
  while (at <= dos_path.size()) {
    std::size_t end = dos_path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = dos_path.size();
    const std::string_view part = dos_path.substr(at, end - at);
    if (part == "..") {
      const std::size_t slash = key.rfind('\\');
      key.resize(slash == std::string::npos ? 0 : slash);
      went_up = true;
    } else if (!part.empty() && part != ".") {
      key += '\\';
      for (char c : part) key += fold(c);
      last_part = part;
    }
    at = end + 1;
  }
  if (last) {
    if (went_up) {
      std::vector<std::string_view> parts;
      parts_of(dos_path, parts);
      last_part = parts.empty() ? std::string_view() : parts.back();
    }
    last->assign(last_part);
  }
}

std::string_view MemoryFiles::parent_key(std::string_view key) {
  std::size_t slash = key.rfind('\\');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

const MemoryFiles::Entry* MemoryFiles::find(std::string_view dos_path) const {
  key_of(dos_path, key_);
  auto it = entries_.find(key_);
  return it == entries_.end() ? nullptr : &it->second;
}

bool MemoryFiles::make_parts(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string& key = other_key_;
  key.clear();
  for (std::size_t i = 0; i < count; ++i) {
    key += '\\';
    for (char c : parts[i]) key += fold(c);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      add(key, parts[i], true);
    } else if (!it->second.directory) {
      return false;
    }
  }
  return true;
}

bool MemoryFiles::make_directories(std::string_view dos_path) {
  parts_of(dos_path, parts_);
  return make_parts(parts_, parts_.size());
}

bool MemoryFiles::put(std::string_view dos_path, std::string_view bytes) {
  parts_of(dos_path, parts_);
  const std::vector<std::string_view>& parts = parts_;
  if (parts.empty() || !make_parts(parts, parts.size() - 1)) return false;
  key_of(dos_path, key_);
  auto it = entries_.find(key_);
  if (it != entries_.end() && it->second.directory) return false;
  // A file that is replaced while a stream has it open keeps its bytes for
  // that stream: then the new bytes go to new storage.
  if (it != entries_.end()) let_go(it);
  Entry& e = add(key_, parts.back(), false);
  e.bytes->resize(bytes.size());
  if (!bytes.empty()) std::memcpy(e.bytes->data(), bytes.data(), bytes.size());
  return true;
}

bool MemoryFiles::get(std::string_view dos_path, std::string& bytes) const {
  const Entry* e = find(dos_path);
  if (e == nullptr || e->directory) return false;
  bytes.assign(e->bytes->begin(), e->bytes->end());
  return true;
}

bool MemoryFiles::exists(std::string_view dos_path) const { return find(dos_path) != nullptr; }

bool MemoryFiles::is_directory(std::string_view dos_path) const {
  const Entry* e = find(dos_path);
  return e != nullptr && e->directory;
}

bool MemoryFiles::list(std::string_view dos_dir, std::vector<const Entry*>& entries) const {
  entries.clear();
  key_of(dos_dir, key_);
  auto it = entries_.find(key_);
  if (it == entries_.end() || !it->second.directory) return false;
  key_ += '\\';
  const std::string& prefix = key_;
  for (auto c = entries_.lower_bound(prefix); c != entries_.end(); ++c) {
    if (c->first.compare(0, prefix.size(), prefix) != 0) break;
    if (c->first.find('\\', prefix.size()) != std::string::npos) continue;  // deeper down
    entries.push_back(&c->second);
  }
  return true;
}

std::vector<std::string> MemoryFiles::names(std::string_view dos_dir) const {
  std::vector<const Entry*> entries;
  list(dos_dir, entries);
  std::vector<std::string> out;
  for (const Entry* e : entries) out.push_back(e->name);
  return out;
}

int MemoryFiles::open_file(std::string_view dos_path, bool create, bool exclusive, bool empty,
                           std::shared_ptr<std::vector<std::uint8_t>>& bytes) {
  std::string last;
  key_of(dos_path, key_, &last);
  if (key_.empty()) return kDenied;  // the root is a directory
  auto pit = entries_.find(parent_key(key_));
  if (pit == entries_.end() || !pit->second.directory) return kNoPath;
  auto it = entries_.find(key_);
  if (it != entries_.end()) {
    if (it->second.directory || exclusive) return kDenied;
    if (empty) it->second.bytes->clear();
    bytes = it->second.bytes;
    return 0;
  }
  if (!create) return kNoFile;
  bytes = add(key_, last, false).bytes;
  return 0;
}

bool MemoryFiles::remove_file(std::string_view dos_path, int* error) {
  key_of(dos_path, key_);
  auto it = entries_.find(key_);
  int e = 0;
  if (it == entries_.end()) {
    auto pit = entries_.find(parent_key(key_));
    e = pit == entries_.end() || !pit->second.directory ? kNoPath : kNoFile;
  } else if (it->second.directory) {
    e = kDenied;
  }
  if (e != 0) {
    if (error) *error = e;
    return false;
  }
  let_go(it);
  return true;
}

bool MemoryFiles::make_directory(std::string_view dos_path) {
  std::string last;
  key_of(dos_path, key_, &last);
  if (key_.empty() || entries_.count(key_)) return false;
  auto pit = entries_.find(parent_key(key_));
  if (pit == entries_.end() || !pit->second.directory) return false;
  add(key_, last, true);
  return true;
}

bool MemoryFiles::rename_no_replace(std::string_view from, std::string_view to, int* error) {
  std::string last;
  std::string& from_key = other_key_;
  key_of(from, from_key);
  key_of(to, key_, &last);
  const std::string& to_key = key_;
  auto it = entries_.find(from_key);
  int e = 0;
  if (it == entries_.end() || it->second.directory) {
    e = it == entries_.end() ? kNoFile : kDenied;
  } else if (to_key.empty() || entries_.count(to_key)) {
    e = kDenied;
  } else {
    auto pit = entries_.find(parent_key(to_key));
    if (pit == entries_.end() || !pit->second.directory) e = kNoPath;
  }
  if (e != 0) {
    if (error) *error = e;
    return false;
  }
  Map::node_type node = entries_.extract(it);
  node.key() = to_key;
  node.mapped().name = last;
  entries_.insert(std::move(node));
  return true;
}

// ---------------------------------------------------------------- the entries

struct MemoryFilesAccess {
  using Entry = MemoryFiles::Entry;
  static int open(MemoryFiles& files, std::string_view path, bool create, bool exclusive,
                  bool empty, std::shared_ptr<std::vector<std::uint8_t>>& bytes) {
    return files.open_file(path, create, exclusive, empty, bytes);
  }
  static bool list(const MemoryFiles& files, std::string_view dir,
                   std::vector<const MemoryFiles::Entry*>& entries) {
    return files.list(dir, entries);
  }
  // Room for the entries of one listing, kept from one search to the next.
  static std::vector<const Entry*>& listing(MemoryFiles& files) { return files.listing_; }
  static const Entry* find(const MemoryFiles& files, std::string_view path) {
    return files.find(path);
  }
  static bool is_directory(const MemoryFiles::Entry& e) { return e.directory; }
  static const std::string& name(const MemoryFiles::Entry& e) { return e.name; }
  static std::size_t size(const MemoryFiles::Entry& e) { return e.bytes ? e.bytes->size() : 0; }
};

namespace {

class MemoryFileStream : public Stream {
 public:
  // Only the access bytes of the factory reach here.
  MemoryFileStream(const ShortString& path, std::int32_t open_mode) {
    mode = open_mode;
    name = path;
    const std::int32_t access = open_mode & 0xFF;
    can_read_ = access != kModeWrite;
    can_write_ = access != kModeRead;
    const bool create = access == kModeCreate || access == kModeCreateNew;
    if (create && g_files != nullptr && g_files->before_create && !g_files->exists(path.view())) {
      auto hook = std::move(g_files->before_create);
      g_files->before_create = nullptr;
      hook(path.view());
    }
    error_ = g_files == nullptr ? kNoPath
                                : MemoryFilesAccess::open(*g_files, path.view(), create,
                                                          access == kModeCreateNew,
                                                          access == kModeCreate, bytes_);
    status = error_;
  }

  std::uint16_t read(void* buffer, std::uint16_t count) override {
    std::size_t got = 0;
    if (!bytes_ || !can_read_) {
      error_ = kBadHandle;
    } else {
      const std::size_t size = bytes_->size();
      const std::size_t at = static_cast<std::size_t>(position_);
      got = at < size ? std::min<std::size_t>(count, size - at) : 0;
      if (got > 0) std::memcpy(buffer, bytes_->data() + at, got);
      position_ += static_cast<std::int64_t>(got);
      if (got < count) error_ = kReadFault;
    }
    if (got < count) std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, count - got);
    status = error_;
    return static_cast<std::uint16_t>(got);
  }

  void write(const void* buffer, std::uint16_t count) override {
    if (!bytes_ || !can_write_) {
      error_ = kBadHandle;
    } else if (static_cast<std::size_t>(position_) + count > MemoryFiles::kMaxFileSize) {
      error_ = kWriteFault;
    } else if (count > 0) {
      const std::size_t at = static_cast<std::size_t>(position_);
      if (bytes_->size() < at + count) bytes_->resize(at + count, 0);
      std::memcpy(bytes_->data() + at, buffer, count);
      position_ += count;
    }
    status = error_;
  }

  void seek(std::int32_t pos) override {
    if (!bytes_) {
      error_ = kBadHandle;
    } else if (pos < 0) {
      error_ = kReadFault;
    } else {
      position_ = pos;
    }
    status = error_;
  }

  std::int32_t position() override {
    if (!bytes_) error_ = kBadHandle;
    status = error_;
    return static_cast<std::int32_t>(position_);
  }

  std::int32_t size() override {
    if (!bytes_) error_ = kBadHandle;
    status = error_;
    return bytes_ ? static_cast<std::int32_t>(bytes_->size()) : 0;
  }

  void flush() override {
    if (!bytes_) error_ = kBadHandle;
    status = error_;
  }

  void truncate() override {
    if (!bytes_ || !can_write_) {
      error_ = kBadHandle;
    } else if (static_cast<std::size_t>(position_) > MemoryFiles::kMaxFileSize) {
      error_ = kWriteFault;
    } else {
      bytes_->resize(static_cast<std::size_t>(position_), 0);
    }
    status = error_;
  }

  void reset() override {
    error_ = 0;
    status = 0;
  }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::int64_t position_ = 0;
  int error_ = 0;
  bool can_read_ = true;
  bool can_write_ = true;
};

class MemoryDirSearch : public DirSearch {
 public:
  bool find_first(const ShortString& pattern, std::uint32_t mask) override {
    found_.clear();
    at_ = 0;
    const std::string_view p = pattern.view();
    const std::size_t slash = p.find_last_of("\\/");
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
    const std::string_view names = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (g_files == nullptr || names.empty()) return false;
    const bool directories = (mask & 0x10) != 0;
    if (names.find_first_of("*?") == std::string_view::npos && names != "." && names != "..") {
      // One name: looked up rather than listed, with the same answer.
      const MemoryFilesAccess::Entry* e = MemoryFilesAccess::find(*g_files, p);
      if (e == nullptr) return false;
      const bool is_dir = MemoryFilesAccess::is_directory(*e);
      if (is_dir && !directories) return false;
      found_.push_back({MemoryFilesAccess::name(*e), is_dir ? 0x10u : 0x20u,
                        static_cast<std::uint32_t>(MemoryFilesAccess::size(*e))});
      return take();
    }
    std::vector<const MemoryFilesAccess::Entry*>& entries = MemoryFilesAccess::listing(*g_files);
    if (!MemoryFilesAccess::list(*g_files, dir, entries)) return false;
    found_.reserve(entries.size() + 2);
    for (const char* dot : {".", ".."}) {
      if (directories && dos_name_match(names, dot)) found_.push_back({dot, 0x10, 0});
    }
    for (const MemoryFilesAccess::Entry* e : entries) {
      const bool is_dir = MemoryFilesAccess::is_directory(*e);
      if (is_dir && !directories) continue;
      if (!dos_name_match(names, MemoryFilesAccess::name(*e))) continue;
      found_.push_back({MemoryFilesAccess::name(*e), is_dir ? 0x10u : 0x20u,
                        static_cast<std::uint32_t>(MemoryFilesAccess::size(*e))});
    }
    return take();
  }

  bool find_next() override { return take(); }
  void find_close() override {
    found_.clear();
    at_ = 0;
  }
  void destroy(bool free) override {
    find_close();
    if (free) delete this;
  }

 private:
  struct Found {
    std::string name;
    std::uint32_t attributes;
    std::uint32_t size;
  };
  bool take() {
    if (at_ >= found_.size()) return false;
    const Found& f = found_[at_++];
    name = ShortString(f.name);
    attributes = f.attributes;
    date_time = 0;
    size = f.size;
    return true;
  }
  std::vector<Found> found_;
  std::size_t at_ = 0;
};

StreamPtr memory_file_stream(const ShortString& path, std::int32_t mode) {
  return is_access_mode(mode) ? StreamPtr(new MemoryFileStream(path, mode)) : nullptr;
}

StreamPtr memory_text_stream(std::int32_t) { return StreamPtr(new MemoryStream()); }

DirSearchPtr memory_dir_search() { return DirSearchPtr(new MemoryDirSearch()); }

bool memory_entry_exists(const ShortString& path) {
  return g_files != nullptr && g_files->exists(path.view());
}

bool memory_delete_file(const ShortString& path) {
  return g_files != nullptr && g_files->remove_file(path.view());
}

bool memory_make_directory(const ShortString& path) {
  return g_files != nullptr && g_files->make_directory(path.view());
}

bool memory_rename_no_replace(const ShortString& from, const ShortString& to) {
  return g_files != nullptr && g_files->rename_no_replace(from.view(), to.view());
}

}  // namespace

void install_memory_files(MemoryFiles& files) {
  g_files = &files;
  install_factories({memory_file_stream, memory_text_stream, memory_dir_search,
                     memory_entry_exists, memory_delete_file, memory_make_directory,
                     memory_rename_no_replace});
}

}  // namespace qv
