/*
 * Keeps a tree of files and directories in memory and serves it as a platform environment, so that
 * streams and directory searches work without a disk. One ordered map holds the tree, keyed by the
 * full path in upper case with a backslash before each part; the empty key is the root. An open
 * stream shares the byte vector of its entry, so it reads and writes the tree directly and keeps
 * its bytes when the entry goes. Nodes and vectors given up by let_go wait in spare lists until
 * add takes them again. The lookups build their keys in shared scratch strings, so a key held in
 * one lasts only until the next call that fills it.
 */
#include "msgbase/memory_files.h"

#include <algorithm>
#include <cstring>

#include "support/wildcard.h"

namespace qv {

namespace {

// Folds ASCII letters only; other bytes keep their value, so names that differ in the case of an
// accented letter are different keys.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Where these codes are returned, 0 means success. kDenied covers both a directory where a file is
// needed and a name that is already taken.
constexpr int kNoFile = 2;
constexpr int kNoPath = 3;
constexpr int kDenied = 5;
constexpr int kBadHandle = 6;
constexpr int kReadFault = 100;
constexpr int kWriteFault = 101;

}  // namespace

// ---------------------------------------------------------------- the tree

MemoryFiles::MemoryFiles() { clear(); }

MemoryFiles::~MemoryFiles() {
  // Withdraws the environment only when it is this one: the platform must not keep a pointer to a
  // destroyed object, and another one installed since must stay.
  if (platform::installed_env() == this) platform::set_env(nullptr);
}

void MemoryFiles::clear() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The successor is taken first, because let_go pulls the node out of the map and `it` then
    // leads nowhere.
    auto next = std::next(it);
    if (!it->first.empty()) let_go(it);
    it = next;
  }
  // The loop spares the root, so it is added just once, when the constructor calls this on an
  // empty map.
  if (entries_.empty()) add("", "", true);
}

// Takes an entry out of the tree, leaving its node and perhaps its bytes for add. Streams open on
// the file are not disturbed, since they hold the vector themselves.
void MemoryFiles::let_go(Map::iterator it) {
  Bytes bytes = std::move(it->second.bytes);
  // Storage that no open stream holds any more is kept for the next file.
  if (bytes && bytes.use_count() == 1) {
    // Emptied before it is stored, so add can hand it out as a new file of length 0; the vector
    // keeps its capacity.
    bytes->clear();
    spare_bytes_.push_back(std::move(bytes));
  }
  spare_nodes_.push_back(entries_.extract(it));
}

// Callers make sure that the key is not in the map and that its parent directory is. The reference
// stays good until the entry is let go, as map nodes do not move.
MemoryFiles::Entry& MemoryFiles::add(std::string_view key, std::string_view name, bool directory) {
  Map::iterator it;
  if (spare_nodes_.empty()) {
    it = entries_.emplace(std::string(key), Entry{}).first;
  } else {
    Map::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    // A map key may change only while its node is outside the map, hence the assignment before the
    // insert.
    node.key().assign(key);
    it = entries_.insert(std::move(node)).position;
  }
  Entry& e = it->second;
  // A spare node still carries the name and kind of its former entry, so each field is set anew. A
  // file gets a vector here and a directory none, which is why code that has ruled out directories
  // uses bytes unchecked.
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
  // The parts are views into dos_path and are good only as long as its characters are.
  // "a\.\b\..\c" gives a and c; ".." at the root is ignored.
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

// Builds the map key and, if asked, the last part as the caller spelled it. "a/b\" and "\A\b" both
// give the key "\A\B", with b as the last part.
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
      // With no separator left the key is already the root's, and ".." stays there.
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
      // After a ".." the last part seen may have been cut off again: "a\b\.." has the key "\A",
      // but last_part still says b. The parts are worked out once more to get a.
      std::vector<std::string_view> parts;
      parts_of(dos_path, parts);
      last_part = parts.empty() ? std::string_view() : parts.back();
    }
    last->assign(last_part);
  }
}

std::string_view MemoryFiles::parent_key(std::string_view key) {
  std::size_t slash = key.rfind('\\');
  // "\A\B" gives "\A", and "\A" gives the empty key of the root. The result is a view into the key
  // passed in, so it ends when that string changes.
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

const MemoryFiles::Entry* MemoryFiles::find(std::string_view dos_path) const {
  // Overwrites key_ even though the method is const; a caller that still needs an earlier key
  // there must not call this in between.
  key_of(dos_path, key_);
  auto it = entries_.find(key_);
  return it == entries_.end() ? nullptr : &it->second;
}

// Walks down the first `count` parts and adds the directories that are missing. A file in the way
// gives false, and then nothing has been added: below a missing directory there can be no file.
// The key grows in other_key_, leaving key_ alone.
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
  // The test for no parts comes first, since size() - 1 would wrap around for the root path. The
  // parents are made here, unlike in open_file, which demands them.
  if (parts.empty() || !make_parts(parts, parts.size() - 1)) return false;
  key_of(dos_path, key_);
  auto it = entries_.find(key_);
  if (it != entries_.end() && it->second.directory) return false;
  // A file that is replaced while a stream has it open keeps its bytes for
  // that stream: then the new bytes go to new storage.
  if (it != entries_.end()) let_go(it);
  Entry& e = add(key_, parts.back(), false);
  e.bytes->resize(bytes.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!bytes.empty()) std::memcpy(e.bytes->data(), bytes.data(), bytes.size());
  return true;
}

bool MemoryFiles::get(std::string_view dos_path, std::string& bytes) const {
  const Entry* e = find(dos_path);
  // On false the caller's string is left as it was.
  if (e == nullptr || e->directory) return false;
  bytes.assign(e->bytes->begin(), e->bytes->end());
  return true;
}

bool MemoryFiles::exists(std::string_view dos_path) const { return find(dos_path) != nullptr; }

bool MemoryFiles::is_directory(std::string_view dos_path) {
  const Entry* e = find(dos_path);
  return e != nullptr && e->directory;
}

// Gives the direct children of a directory in the order of their keys. The pointers lead into the
// map and hold until those entries are removed.
bool MemoryFiles::list(std::string_view dos_dir, std::vector<const Entry*>& entries) const {
  entries.clear();
  key_of(dos_dir, key_);
  auto it = entries_.find(key_);
  if (it == entries_.end() || !it->second.directory) return false;
  key_ += '\\';
  const std::string& prefix = key_;
  // Keys below the directory share its prefix and lie together in the map, so the walk starts at
  // the first and stops at the first key without it. For "\A" the prefix is "\A\": "\A\B" is
  // taken, "\A\B\C" is skipped as deeper, and "\AB" does not match.
  for (auto c = entries_.lower_bound(prefix); c != entries_.end(); ++c) {
    if (c->first.compare(0, prefix.size(), prefix) != 0) break;
    if (c->first.find('\\', prefix.size()) != std::string::npos) continue;  // deeper down
    entries.push_back(&c->second);
  }
  return true;
}

std::vector<std::string> MemoryFiles::names(std::string_view dos_dir) const {
  std::vector<const Entry*> entries;
  // The result needs no check: list empties the vector first, so a directory that is not there
  // yields no names.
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
  // Tested before the file itself, so a missing directory gives kNoPath even when the file may be
  // created.
  if (pit == entries_.end() || !pit->second.directory) return kNoPath;
  auto it = entries_.find(key_);
  if (it != entries_.end()) {
    if (it->second.directory || exclusive) return kDenied;
    // Clears the shared vector in place, so streams already open on the file see it become empty
    // too. put, by contrast, leaves them the old bytes.
    if (empty) it->second.bytes->clear();
    bytes = it->second.bytes;
    return 0;
  }
  if (!create) return kNoFile;
  // The caller's spelling becomes the name of a new file; an existing one keeps the name it was
  // made with.
  bytes = add(key_, last, false).bytes;
  return 0;
}

bool MemoryFiles::remove_file(std::string_view dos_path, int* error) {
  key_of(dos_path, key_);
  auto it = entries_.find(key_);
  int e = 0;
  if (it == entries_.end()) {
    auto pit = entries_.find(parent_key(key_));
    // Tells a missing file in an existing directory from a missing directory; the callers pass the
    // difference on.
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

int MemoryFiles::make_directory(std::string_view dos_path) {
  std::string last;
  key_of(dos_path, key_, &last);
  // A name in use is refused whether it belongs to a file or a directory. Only the last level is
  // made; make_directories makes the levels above as well.
  if (key_.empty() || entries_.count(key_)) return kDenied;
  auto pit = entries_.find(parent_key(key_));
  if (pit == entries_.end() || !pit->second.directory) return kNoPath;
  add(key_, last, true);
  return 0;
}

// Moves files, not directories. Two scratch strings are in use at once: the old key in other_key_
// and the new one in key_.
int MemoryFiles::rename_entry(std::string_view from, std::string_view to, bool replace) {
  std::string last;
  std::string& from_key = other_key_;
  key_of(from, from_key);
  key_of(to, key_, &last);
  const std::string& to_key = key_;
  auto it = entries_.find(from_key);
  if (it == entries_.end() || it->second.directory) return it == entries_.end() ? kNoFile : kDenied;
  if (to_key.empty()) return kDenied;
  auto pit = entries_.find(parent_key(to_key));
  if (pit == entries_.end() || !pit->second.directory) return kNoPath;
  auto there = entries_.find(to_key);
  if (there != entries_.end()) {
    if (!replace || there->second.directory) return kDenied;
    // Both names fold to one key, as with "a.txt" and "A.TXT". Going on would let go of the very
    // file to be moved; the entry stays, its spelling included.
    if (there == it) return 0;  // the same file under both names
    let_go(there);
    it = entries_.find(from_key);
  }
  // The whole node moves to the new key, bytes and all, so streams open on the file go on with it
  // under its new name.
  Map::node_type node = entries_.extract(it);
  node.key() = to_key;
  node.mapped().name = last;
  entries_.insert(std::move(node));
  return 0;
}

int MemoryFiles::rename_no_replace(std::string_view from, std::string_view to) {
  return rename_entry(from, to, false);
}

int MemoryFiles::replace_file(std::string_view from, std::string_view to) {
  return rename_entry(from, to, true);
}

int MemoryFiles::delete_file(std::string_view dos_path) {
  int error = 0;
  return remove_file(dos_path, &error) ? 0 : error;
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
  // A directory has no vector and counts as size 0.
  static std::size_t size(const MemoryFiles::Entry& e) { return e.bytes ? e.bytes->size() : 0; }
};

namespace {

// An open file: a share in the entry's vector and the rights it was opened with. It keeps no
// position, as callers pass one, and what it writes is seen at once by the tree and by other
// streams on the same file.
class MemoryFile : public platform::EnvFile {
 public:
  MemoryFile(std::shared_ptr<std::vector<std::uint8_t>> bytes, std::string name, bool can_read,
             bool can_write)
      : bytes_(std::move(bytes)), name_(std::move(name)), can_read_(can_read),
        can_write_(can_write) {}

  int read_at(std::int64_t at, void* buffer, std::size_t count, std::size_t& done) override {
    done = 0;
    if (!can_read_) return kBadHandle;
    const std::size_t size = bytes_->size();
    const auto from = static_cast<std::size_t>(at);
    // Reading at or past the end is no error but gives fewer bytes: with 10 bytes, 5 asked for at
    // 8 give 2, and at 10 give 0.
    done = from < size ? std::min<std::size_t>(count, size - from) : 0;
    if (done > 0) std::memcpy(buffer, bytes_->data() + from, done);
    return 0;
  }

  int write_at(std::int64_t at, const void* buffer, std::size_t count,
               std::size_t& done) override {
    done = 0;
    if (!can_write_) return kBadHandle;
    // Checked before anything changes, so a write is done in full or not at all. A file may reach
    // the limit exactly.
    if (static_cast<std::size_t>(at) + count > MemoryFiles::kMaxFileSize) return kWriteFault;
    if (count > 0) {
      const auto from = static_cast<std::size_t>(at);
      // A write behind the end fills the gap with zeros: 2 bytes written at 10 to a file of 4 make
      // it 12 long, with 4 to 9 zero.
      if (bytes_->size() < from + count) bytes_->resize(from + count, 0);
      std::memcpy(bytes_->data() + from, buffer, count);
    }
    done = count;
    return 0;
  }

  int append(const void* buffer, std::size_t count) override {
    std::size_t done = 0;
    // The end is looked up at each call, so bytes added through another stream are not
    // overwritten.
    return write_at(static_cast<std::int64_t>(bytes_->size()), buffer, count, done);
  }

  int size(std::int64_t& bytes) override {
    bytes = static_cast<std::int64_t>(bytes_->size());
    return 0;
  }

  int truncate(std::int64_t bytes) override {
    if (!can_write_) return kBadHandle;
    if (static_cast<std::size_t>(bytes) > MemoryFiles::kMaxFileSize) return kWriteFault;
    // Also lengthens the file, with zeros, when the new size is the larger one.
    bytes_->resize(static_cast<std::size_t>(bytes), 0);
    return 0;
  }

  int sync() override { return 0; }
  // Locks succeed at once and hold nothing, so two streams on one file do not keep each other out.
  int lock_first_byte(int) override { return 0; }
  int lock_updates(int) override { return 0; }
  void unlock_updates() override {}
  const std::string& native_name() const override { return name_; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  std::string name_;
  bool can_read_ = true;
  bool can_write_ = true;
};

// A search over copies: find_first gathers the matches, and find_next hands them out one by one.
// Files may therefore be made or deleted between the steps without upsetting it. The MemoryFiles
// object must outlive the search.
class MemoryDirSearch : public platform::EnvDirSearch {
 public:
  explicit MemoryDirSearch(MemoryFiles& files) : files_(&files) {}

  bool find_first(std::string_view pattern, std::uint32_t mask,
                  platform::DirEntry& entry) override {
    found_.clear();
    at_ = 0;
    const std::string_view p = pattern;
    const std::size_t slash = p.find_last_of("\\/");
    // "\A\*.*" splits into "\A" and "*.*"; a pattern without a separator searches the root.
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
    const std::string_view names = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (names.empty()) return false;
    // This bit adds directories to the result; files are found whatever the mask says.
    const bool directories = (mask & 0x10) != 0;
    // "." and ".." go to the listing below, since find would follow them as steps of the path and
    // answer with the name of the directory reached.
    if (names.find_first_of("*?") == std::string_view::npos && names != "." && names != "..") {
      // One name: looked up rather than listed, with the same answer.
      const MemoryFilesAccess::Entry* e = MemoryFilesAccess::find(*files_, p);
      if (e == nullptr) return false;
      const bool is_dir = MemoryFilesAccess::is_directory(*e);
      if (is_dir && !directories) return false;
      found_.push_back({MemoryFilesAccess::name(*e), is_dir ? 0x10u : 0x20u,
                        static_cast<std::uint32_t>(MemoryFilesAccess::size(*e))});
      return take(entry);
    }
    // This vector belongs to the MemoryFiles object and is refilled by the next search, so its
    // pointers are turned into copies before this call returns.
    std::vector<const MemoryFilesAccess::Entry*>& entries = MemoryFilesAccess::listing(*files_);
    if (!MemoryFilesAccess::list(*files_, dir, entries)) return false;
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
    return take(entry);
  }

  bool find_next(platform::DirEntry& entry) override { return take(entry); }
  void find_close() override {
    found_.clear();
    at_ = 0;
  }

 private:
  struct Found {
    std::string name;
    std::uint32_t attributes;
    std::uint32_t size;
  };
  bool take(platform::DirEntry& entry) {
    // At the end the caller's entry is left as it was. No times are kept in the tree, so the date
    // below is 0.
    if (at_ >= found_.size()) return false;
    const Found& f = found_[at_++];
    entry.name = f.name;
    entry.attributes = f.attributes;
    entry.dos_date_time = 0;
    entry.size = f.size;
    return true;
  }
  MemoryFiles* files_;
  std::vector<Found> found_;
  std::size_t at_ = 0;
};

}  // namespace

int MemoryFiles::make_file(std::string_view dos_path, bool create, bool exclusive, bool empty,
                           bool can_read, bool can_write,
                           std::unique_ptr<platform::EnvFile>& file) {
  file.reset();
  if (create && before_create && !exists(dos_path)) {
    // The hook runs once, and is taken out before the call so that a file it creates itself does
    // not set it off again. It runs ahead of open_file, so its changes count: if it puts a file at
    // this path, create_new then gets kDenied.
    auto hook = std::move(before_create);
    before_create = nullptr;
    hook(dos_path);
  }
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  const int code = open_file(dos_path, create, exclusive, empty, bytes);
  if (code == 0) {
    file = std::make_unique<MemoryFile>(std::move(bytes), std::string(dos_path), can_read,
                                        can_write);
  }
  return code;
}

int MemoryFiles::open(std::string_view dos_path, platform::Access access, platform::Sharing,
                      std::unique_ptr<platform::EnvFile>& file) {
  // Write access alone cannot read, read access alone cannot write, and other values allow both.
  // The sharing mode has no effect.
  return make_file(dos_path, false, false, false, access != platform::Access::write,
                   access != platform::Access::read, file);
}

int MemoryFiles::create(std::string_view dos_path, std::unique_ptr<platform::EnvFile>& file) {
  // An existing file is kept as an entry but emptied; create_new below refuses it instead.
  return make_file(dos_path, true, false, true, true, true, file);
}

int MemoryFiles::create_new(std::string_view dos_path, std::unique_ptr<platform::EnvFile>& file) {
  return make_file(dos_path, true, true, false, true, true, file);
}

int MemoryFiles::open_append(std::string_view dos_path,
                             std::unique_ptr<platform::EnvFile>& file) {
  // Makes the file if it is missing and otherwise keeps its contents. The stream is for writing
  // only, so reading from it gives kBadHandle.
  return make_file(dos_path, true, false, false, false, true, file);
}

std::unique_ptr<platform::EnvDirSearch> MemoryFiles::dir_search() {
  return std::make_unique<MemoryDirSearch>(*this);
}

}  // namespace qv
