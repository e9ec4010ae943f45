/*
 * Turns a recorded log of file operations into the directory trees that a kill or a crash could
 * leave. parse_record makes a Record of the text; CrashModel::build replays it on a starting tree,
 * splitting operations into steps and keeping syncs as barriers. A state is a choice of steps,
 * marked in a vector with one entry per step, which apply turns into a tree; add_state keeps it if
 * that tree is new. chosen_of works the same choice out again from a kept state, so tree_of can
 * rebuild its tree later. snapshot_tree and materialize carry trees from and to the disk.
 */
#include "tests/testutil/crash_states.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// One row of the record's grammar. parse_record checks the word count and reads the path lines by
// it, and op_keyword searches the same rows the other way, from kind to word.
struct Keyword {
  const char* word;
  OpKind kind;
  int numbers;  // words after the keyword
  int paths;    // path lines; -1: syncfiles, one and then the number given
};

const Keyword kKeywords[] = {
    {"cwd", OpKind::cwd, 0, 1},           {"open", OpKind::open, 1, 1},
    {"create", OpKind::create, 1, 1},     {"new", OpKind::make_new, 1, 1},
    {"append", OpKind::append, 1, 1},     {"write", OpKind::write, 3, 0},
    {"truncate", OpKind::truncate, 2, 0}, {"sync", OpKind::sync, 1, 0},
    {"close", OpKind::close, 1, 0},       {"delete", OpKind::remove, 0, 1},
    {"rename", OpKind::rename, 0, 2},     {"replace", OpKind::replace, 0, 2},
    {"mkdir", OpKind::mkdir, 0, 1},       {"syncdir", OpKind::syncdir, 0, 1},
    {"syncfiles", OpKind::syncfiles, 1, -1}};

// Digits only, so no sign gets through and a parsed number is zero or more. from_chars then
// refuses what does not fit in 64 bits.
bool parse_number(std::string_view word, std::int64_t& value) {
  if (word.empty()) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc() && end == word.data() + word.size();
}

// Splits at every single blank, so two blanks in a row give an empty word and the header fails its
// word count. An empty line gives one empty word, which is why parse_record can look at words[0]
// unchecked.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    std::size_t blank = line.find(' ', at);
    words.push_back(line.substr(at, blank == std::string_view::npos ? std::string_view::npos
                                                                     : blank - at));
    if (blank == std::string_view::npos) return words;
    at = blank + 1;
  }
}

// Changes ASCII letters only and keeps the length in bytes. build's resolve depends on that: it
// measures the root on the folded path and cuts the unfolded one at the same place.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An empty text matches nothing, so an empty drop option drops no barrier.
bool contains_folded(const std::string& text, const std::string& wanted) {
  return !wanted.empty() && lower(text).find(lower(wanted)) != std::string::npos;
}

// The drop option: "KIND:TEXT" names barriers of one kind ("sync",
// "syncdir", "syncfiles") whose path contains TEXT (every one of the kind
// when TEXT is empty); a plain TEXT barriers of any kind.
bool drops(const std::string& option, const char* kind, const std::string& path) {
  const std::size_t colon = option.find(':');
  if (colon == std::string::npos) return contains_folded(path, option);
  // Compares the whole part before the colon with the kind, so "sync:" does not also take
  // "syncdir" or "syncfiles".
  if (option.compare(0, colon, kind) != 0) return false;
  const std::string text = option.substr(colon + 1);
  return text.empty() || contains_folded(path, text);
}

// A name directly under the root gives "", the key that stands for the root itself throughout the
// model.
std::string parent_of(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// FNV-1a and a second, differently mixed 64-bit hash over the same bytes:
// together the key under which a state's tree is known.
struct TreeHash {
  std::uint64_t a = 0xcbf29ce484222325ull;
  std::uint64_t b = 0x9e3779b97f4a7c15ull;
  void add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      a = (a ^ c) * 0x100000001b3ull;
      b = ((b << 5) | (b >> 59)) ^ c;
      b *= 0xff51afd7ed558ccdull;
    }
  }
  // Feeds the number low byte first, so the hash does not depend on the machine's byte order.
  void add_number(std::uint64_t n) {
    char digits[8];
    for (int i = 0; i < 8; ++i) digits[i] = static_cast<char>(n >> (8 * i));
    add(std::string_view(digits, 8));
  }
};

// Each entry is fed with a letter for its type and its lengths ahead of the bytes. Without the
// lengths, the directories "a", "bc" and "ab", "c" could feed the same run of bytes.
std::pair<std::uint64_t, std::uint64_t> hash_tree(const TreeState& tree) {
  TreeHash h;
  for (const std::string& d : tree.dirs) {
    h.add("D");
    h.add_number(d.size());
    h.add(d);
  }
  for (const auto& [path, bytes] : tree.files) {
    h.add("F");
    h.add_number(path.size());
    h.add(path);
    h.add_number(bytes.size());
    h.add(bytes);
  }
  return {h.a, h.b};
}

}  // namespace

const char* op_keyword(OpKind kind) {
  for (const Keyword& k : kKeywords) {
    if (k.kind == kind) return k.word;
  }
  return "?";
}

const char* state_kind_name(StateKind kind) {
  switch (kind) {
    case StateKind::prefix:
      return "prefix";
    case StateKind::durable:
      return "durable";
    case StateKind::durable_plus_one:
      return "durable+1";
  }
  return "?";
}

// ------------------------------------------------------------- the record

bool parse_record(std::string_view text, Record& record, std::string& error) {
  // Starts from an empty record, so operations of an earlier parse do not stay in a reused one.
  record = Record{};
  std::size_t at = 0;
  // The next line without its '\n'; false when the text ends first.
  auto next_line = [&](std::string_view& line) {
    std::size_t nl = text.find('\n', at);
    // A last line without its line end counts as cut off, not as a shorter line.
    if (nl == std::string_view::npos) return false;
    line = text.substr(at, nl - at);
    at = nl + 1;
    return true;
  };
  while (at < text.size()) {
    const std::string where = "record " + std::to_string(record.ops.size() + 1) + ": ";
    std::string_view header;
    if (!next_line(header)) {
      // A record that stops in the middle of an operation is no error: the result is true with cut
      // set, and ops holds the complete operations before it. The same goes for missing path lines
      // and missing bytes further down.
      record.cut = true;
      return true;
    }
    std::vector<std::string_view> words = split_words(header);
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords) {
      if (words[0] == k.word) keyword = &k;
    }
    if (!keyword) {
      error = where + "unknown operation `" + std::string(header) + "`";
      return false;
    }
    if (static_cast<int>(words.size()) != 1 + keyword->numbers) {
      error = where + "`" + std::string(header) + "` should have " +
              std::to_string(keyword->numbers) + " number(s)";
      return false;
    }
    // Three is the largest count in kKeywords, the one for write; a row with more numbers needs a
    // larger array.
    std::int64_t numbers[3] = {0, 0, 0};
    for (int i = 0; i < keyword->numbers; ++i) {
      if (!parse_number(words[static_cast<std::size_t>(i) + 1], numbers[i])) {
        error = where + "`" + std::string(words[static_cast<std::size_t>(i) + 1]) +
                "` in `" + std::string(header) + "` is no number";
        return false;
      }
    }
    RecordedOp op;
    op.kind = keyword->kind;
    std::int64_t path_lines = keyword->paths;
    switch (op.kind) {
      case OpKind::open:
      case OpKind::create:
      case OpKind::make_new:
      case OpKind::append:
      case OpKind::sync:
      case OpKind::close:
        op.handle = numbers[0];
        break;
      case OpKind::write:
        op.handle = numbers[0];
        op.offset = numbers[1];
        op.size = numbers[2];
        break;
      case OpKind::truncate:
        op.handle = numbers[0];
        op.size = numbers[1];
        break;
      case OpKind::syncfiles:
        // The number counts the files, and the directory comes first: "syncfiles 2" is followed by
        // three path lines.
        path_lines = numbers[0] + 1;
        break;
      default:
        break;
    }
    for (std::int64_t i = 0; i < path_lines; ++i) {
      std::string_view path;
      if (!next_line(path)) {
        record.cut = true;
        return true;
      }
      // Refused here because build looks at the first character of each path without checking for
      // an empty one.
      if (path.empty()) {
        error = where + "`" + std::string(header) + "` names an empty path";
        return false;
      }
      op.paths.emplace_back(path);
    }
    if (op.kind == OpKind::write) {
      // The bytes are taken by count and not by line, since they may hold line ends themselves.
      // "write 3 0 5" needs 6 more bytes: the five and the closing '\n'.
      const std::size_t length = static_cast<std::size_t>(op.size);
      if (text.size() - at < length + 1) {
        record.cut = true;
        return true;
      }
      op.bytes.assign(text.substr(at, length));
      at += length;
      if (text[at] != '\n') {
        error = where + "the " + std::to_string(length) + " bytes of `" + std::string(header) +
                "` are not followed by a line end";
        return false;
      }
      ++at;
    }
    // Comes last, so an operation is added only when its header, paths and bytes are all there.
    record.ops.push_back(std::move(op));
  }
  return true;
}

bool read_record(const std::string& path, Record& record, std::string& error) {
  // Binary mode, because a translated line end would shift the byte counts given in the write
  // headers.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the record " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse_record(text.str(), record, error);
}

// ------------------------------------------------------------- trees

TreeState snapshot_tree(const std::string& root) {
  TreeState tree;
  // With the trailing slashes gone, base.size() + 1 skips just the separator: under "/t/x", the
  // path "/t/x/a/b" becomes "a/b".
  const std::string base = without_trailing_slashes(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string rel = it->path().generic_string().substr(base.size() + 1);
    if (it->is_directory()) {
      tree.dirs.insert(rel);
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree.files[rel] = bytes.str();
    }
  }
  return tree;
}

// Replaces what is in root by the tree; root itself has to exist and is kept. A failure returns
// false with the error set and can leave root partly emptied or partly filled.
bool materialize(const TreeState& state, const std::string& root, std::string& error) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    std::error_code gone;
    fs::remove_all(entry.path(), gone);
    if (gone) {
      error = "cannot remove " + entry.path().string() + ": " + gone.message();
      return false;
    }
  }
  // When root cannot be opened, the loop above has nothing to run over and ec holds the reason, so
  // it is looked at here.
  if (ec) {
    error = "cannot list " + root + ": " + ec.message();
    return false;
  }
  // Directories go first, because opening a file for writing does not make the directory it lies
  // in.
  for (const std::string& dir : state.dirs) {
    fs::create_directories(root + "/" + dir, ec);
    if (ec) {
      error = "cannot make " + dir + ": " + ec.message();
      return false;
    }
  }
  for (const auto& [path, bytes] : state.files) {
    std::ofstream out(root + "/" + path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so that a failure to write out buffered bytes is reported too.
    out.close();
    if (!out) {
      error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

std::string list_tree(const TreeState& state) {
  // One map for both kinds sorts directories and files together by path, so "mail/" comes just
  // before "mail/a.sqd: 12 bytes".
  std::map<std::string, std::string> lines;
  for (const std::string& d : state.dirs) lines[d] = d + "/";
  for (const auto& [path, bytes] : state.files) {
    lines[path] = path + ": " + std::to_string(bytes.size()) + " bytes";
  }
  std::string out;
  for (const auto& [key, line] : lines) out += line + "\n";
  return out;
}

// ------------------------------------------------------------- the model

bool CrashModel::build(const TreeState& start, const std::string& root, const Record& record,
                       const CrashOptions& options, std::string& error) {
  *this = CrashModel{};
  // The root is kept in two forms, as given and with symbolic links resolved, because a recorded
  // path may use either; resolve tries both.
  const std::string root_given =
      lower(without_trailing_slashes(fs::path(root).lexically_normal().string()));
  std::error_code ec;
  // On an error this is empty, and resolve passes over an empty root.
  const std::string root_real =
      lower(without_trailing_slashes(fs::weakly_canonical(fs::path(root), ec).string()));

  // Names are known without regard to letter case, as the program finds
  // them (keys: the path in small letters), and shown as the system spells
  // them. The opens and creations record the name of the file opened, the
  // snapshot the names on disk: their spelling holds. Delete, rename,
  // replace, mkdir and the syncs may record a name as the program was given
  // it: their spelling is taken only where nothing better is known.
  std::map<std::string, std::pair<std::string, std::size_t>> guessed;  // key -> spelling, op
  // Stores a spelling for each component under the key of the path up to it: "Mail/Area.SQD" gives
  // "mail" -> "Mail" and "mail/area.sqd" -> "Area.SQD". A spelling that holds overwrites what is
  // there. A guess goes in only where the key is free, and is remembered with its operation for
  // the check after the replay.
  auto spell = [&](const std::string& rel, bool holds, std::size_t op) {
    for (std::size_t end = 0; end != std::string::npos;) {
      const std::size_t from = end == 0 ? 0 : end + 1;
      end = rel.find('/', from);
      const std::string key = lower(rel.substr(0, end));
      const std::string name = rel.substr(from, end == std::string::npos ? end : end - from);
      if (holds) {
        spelling_[key] = name;
      } else if (spelling_.emplace(key, name).second) {
        guessed[key] = {name, op};
      }
    }
  };

  // Every file gets its own number, and none is used twice. A file deleted and created again under
  // the same name is thus two files, and a sync of one does not cover the other.
  std::uint64_t next_inode = 1;
  for (const std::string& dir : start.dirs) {
    start_dirs_.insert(lower(dir));
    spell(dir, true, 0);
  }
  for (const auto& [path, bytes] : start.files) {
    start_names_[lower(path)] = next_inode;
    start_bytes_[next_inode] = bytes;
    spell(path, true, 0);
    ++next_inode;
  }

  // The full replay: which inode every name and handle stands for.
  std::set<std::string> dirs = start_dirs_;
  // Working copies for the replay. start_dirs_ and start_names_ stay as they are, because apply
  // begins from them for every state.
  std::map<std::string, std::uint64_t> names = start_names_;
  // A handle holds the inode, not the name, so writes and syncs after a rename still reach the
  // file that was opened. rel is the key for showing the name, and recorded is what the drop
  // option is matched against.
  struct Handle {
    std::uint64_t inode;
    std::string recorded;  // the path it was opened under, as recorded
    std::string rel;
  };
  std::map<std::int64_t, Handle> handles;
  std::string cwd;

  for (std::size_t i = 0; i < record.ops.size(); ++i) {
    const RecordedOp& op = record.ops[i];
    const std::string where =
        "operation #" + std::to_string(i + 1) + " (" + op_keyword(op.kind) + "): ";
    // Returns false so that a case can report and leave in one statement. An operation that does
    // not fit the replayed tree ends build this way.
    auto fail = [&](const std::string& why) {
      error = where + why;
      return false;
    };
    // The path relative to root ("" for root itself).
    auto resolve = [&](const std::string& recorded, std::string& rel, std::string& why) {
      // Joins a relative path to the last cwd, normalizes it and takes the root off. The
      // comparison is on small letters, but rel keeps the recorded case, which spell needs.
      std::string path = recorded;
      if (path[0] != '/') {
        if (cwd.empty()) {
          why = recorded + " is relative, and no cwd came before";
          return false;
        }
        path = cwd + "/" + path;
      }
      path = without_trailing_slashes(fs::path(path).lexically_normal().string());
      const std::string folded = lower(path);
      for (const std::string& r : {root_given, root_real}) {
        if (r.empty()) continue;
        if (folded == r) {
          rel.clear();
          return true;
        }
        // The next character must be a slash, so the root "/t/box" does not claim "/t/boxes/a".
        if (folded.size() > r.size() && folded.compare(0, r.size(), r) == 0 &&
            folded[r.size()] == '/') {
          rel = path.substr(r.size() + 1);
          return true;
        }
      }
      why = recorded + " is outside " + root;
      return false;
    };
    auto is_dir = [&](const std::string& rel) { return rel.empty() || dirs.count(rel) > 0; };
    auto exists = [&](const std::string& rel) { return is_dir(rel) || names.count(rel) > 0; };

    OpInfo info;
    info.kind = op.kind;
    // The steps of an operation are the run of info.steps entries from here. The run is empty for
    // cwd, close, the syncs and an open of an existing file, but first_step is still set, because
    // chosen_of and apply_barrier use it as a limit.
    info.first_step = steps_.size();
    std::vector<std::string> rels;  // keys
    const bool holds = op.kind == OpKind::open || op.kind == OpKind::create ||
                       op.kind == OpKind::make_new || op.kind == OpKind::append;
    if (op.kind == OpKind::cwd) {
      // Has to be absolute because it is put in front of relative paths. It may lie outside root;
      // resolve checks the joined path, not the directory alone.
      if (op.paths[0][0] != '/') return fail("the directory is not absolute");
      cwd = without_trailing_slashes(fs::path(op.paths[0]).lexically_normal().string());
      info.where = op.paths[0];
    } else {
      for (const std::string& p : op.paths) {
        std::string rel, why;
        if (!resolve(p, rel, why)) return fail(why);
        const std::string key = lower(rel);
        // Another letter case than the known one gives a note only; the replay goes on with the
        // key.
        if (!holds && !rel.empty() && (dirs.count(key) || names.count(key)) &&
            display(key) != rel) {
          notes_.push_back(where + p + " names " + display(key));
        }
        spell(rel, holds, i);
        if (rels.empty()) info.where = rel.empty() ? "." : rel;
        // From here on the operation works with keys in small letters, so names that differ only
        // in case mean the same file.
        rels.push_back(key);
      }
    }

    auto add_step = [&](Step step) { steps_.push_back(std::move(step)); };
    auto handle = [&](Handle*& h) {
      auto it = handles.find(op.handle);
      if (it == handles.end()) return false;
      h = &it->second;
      return true;
    };
    // A handle number can come again only after its close; a second open of a live number is an
    // error in the record.
    auto open_handle = [&](std::uint64_t inode) {
      if (handles.count(op.handle)) return false;
      handles[op.handle] = {inode, op.paths[0], rels[0]};
      return true;
    };
    // Creates a file under a new inode. The step counts as a change to the directory, not to data,
    // so syncing the file does not make its name durable: that takes a syncdir of the parent.
    // names is updated at once for the operations that follow.
    auto link_new = [&](const std::string& rel) {
      if (!is_dir(parent_of(rel))) return false;
      Step s;
      s.effect = Effect::link;
      s.data = false;
      s.inode = next_inode++;
      s.dir = parent_of(rel);
      s.path = rel;
      names[rel] = s.inode;
      add_step(std::move(s));
      return true;
    };

    switch (op.kind) {
      case OpKind::cwd:
        break;
      case OpKind::open:
      case OpKind::create:
      case OpKind::make_new:
      case OpKind::append: {
        const std::string& rel = rels[0];
        if (is_dir(rel)) return fail(rel + " is a directory");
        auto it = names.find(rel);
        if (it != names.end()) {
          if (op.kind == OpKind::make_new) return fail(rel + " is there already");
          // Creating over an existing file keeps its inode and cuts it to zero bytes. This is a
          // data step, so a sync of the file covers it. open and append leave an existing file as
          // it is and add no step.
          if (op.kind == OpKind::create) {
            Step s;
            s.effect = Effect::data_size;
            s.inode = it->second;
            s.size = 0;
            add_step(std::move(s));
          }
        } else {
          if (op.kind == OpKind::open) return fail(rel + " is not there");
          if (!link_new(rel)) return fail("the directory of " + rel + " is not there");
        }
        // By now the name is in the map on either path, found or just linked.
        if (!open_handle(names[rel])) {
          return fail("handle " + std::to_string(op.handle) + " is open already");
        }
        break;
      }
      case OpKind::write:
      case OpKind::truncate: {
        Handle* h = nullptr;
        if (!handle(h)) return fail("handle " + std::to_string(op.handle) + " is not open");
        info.where = display(h->rel);
        // The size may also lie beyond the end; apply then fills up with zero bytes.
        if (op.kind == OpKind::truncate) {
          Step s;
          s.effect = Effect::data_size;
          s.inode = h->inode;
          s.size = op.size;
          add_step(std::move(s));
          info.where += " to " + std::to_string(op.size);
          break;
        }
        info.where += " at " + std::to_string(op.offset) + ", " + std::to_string(op.size) + " bytes";
        const std::int64_t end = op.offset + op.size;
        std::vector<std::pair<std::int64_t, std::int64_t>> pieces;  // [from, to)
        // Cuts the write at multiples of options.block, which must be above zero. With a block of
        // 4096, 5000 bytes at 4000 give [4000, 4096), [4096, 8192) and [8192, 9000). A write of no
        // bytes gives no piece and no step.
        for (std::int64_t from = op.offset; from < end;) {
          const std::int64_t to = std::min(end, (from / options.block + 1) * options.block);
          pieces.push_back({from, to});
          from = to;
        }
        // Counts the writes that cross a block boundary, the ones that can reach the disk in part.
        if (pieces.size() > 1) ++torn_;
        for (std::size_t p = 0; p < pieces.size(); ++p) {
          Step s;
          s.effect = Effect::data_write;
          s.inode = h->inode;
          s.offset = pieces[p].first;
          // Piece positions are file offsets, while op.bytes starts at op.offset. In the example
          // above, the second piece begins at byte 96 of op.bytes.
          s.bytes = op.bytes.substr(static_cast<std::size_t>(pieces[p].first - op.offset),
                                    static_cast<std::size_t>(pieces[p].second - pieces[p].first));
          add_step(std::move(s));
        }
        break;
      }
      case OpKind::sync: {
        Handle* h = nullptr;
        if (!handle(h)) return fail("handle " + std::to_string(op.handle) + " is not open");
        info.where = display(h->rel);
        // Matched against the path the file was opened under, even if it has been renamed since. A
        // dropped sync leaves no barrier: it makes nothing durable and gives no crash point of its
        // own. The handle is checked first, so dropping does not hide a faulty record.
        if (drops(options.drop, "sync", h->recorded)) {
          ++dropped_;
          break;
        }
        Barrier b;
        b.op = i;
        b.inodes.insert(h->inode);
        barriers_.push_back(std::move(b));
        break;
      }
      // Closing frees the number but adds neither step nor barrier: in this model a close makes
      // nothing durable.
      case OpKind::close:
        if (!handles.erase(op.handle)) {
          return fail("handle " + std::to_string(op.handle) + " is not open");
        }
        break;
      case OpKind::remove: {
        const std::string& rel = rels[0];
        if (is_dir(rel)) return fail(rel + " is a directory, which this model does not delete");
        auto it = names.find(rel);
        if (it == names.end()) return fail(rel + " is not there");
        // Takes away the name only. The inode keeps its bytes, so handles still open on it go on
        // working.
        Step s;
        s.effect = Effect::unlink;
        s.data = false;
        s.inode = it->second;
        s.dir = parent_of(rel);
        s.path = rel;
        names.erase(it);
        add_step(std::move(s));
        break;
      }
      case OpKind::rename:
      case OpKind::replace: {
        const std::string& from = rels[0];
        const std::string& to = rels[1];
        info.where = display(from) + " -> " + op.paths[1].substr(op.paths[1].rfind('/') + 1);
        auto it = names.find(from);
        if (it == names.end()) return fail(from + " is not there");
        // A step has one dir, so a move must stay within one directory; a single syncdir then
        // makes the old name's end and the new name's start durable together.
        if (parent_of(from) != parent_of(to)) {
          return fail(from + " and " + to + " are in different directories");
        }
        if (is_dir(to)) return fail(to + " is a directory");
        // The one difference between the two: rename refuses a target that exists, replace takes
        // its name over.
        if (op.kind == OpKind::rename && names.count(to)) return fail(to + " is there already");
        Step s;
        s.effect = Effect::move;
        s.data = false;
        s.inode = it->second;
        s.dir = parent_of(to);
        s.path = to;
        s.from = from;
        names.erase(it);
        names[to] = s.inode;
        add_step(std::move(s));
        break;
      }
      case OpKind::mkdir: {
        const std::string& rel = rels[0];
        if (exists(rel)) return fail(rel + " is there already");
        if (!is_dir(parent_of(rel))) return fail("the directory of " + rel + " is not there");
        // Belongs to the parent: the new directory becomes durable by a syncdir of the directory
        // above it, not of itself.
        Step s;
        s.effect = Effect::mkdir;
        s.data = false;
        s.dir = parent_of(rel);
        s.path = rel;
        dirs.insert(rel);
        add_step(std::move(s));
        break;
      }
      case OpKind::syncdir:
      case OpKind::syncfiles: {
        const std::string& dir = rels[0];
        if (!is_dir(dir)) return fail(info.where + " is not a directory");
        // syncdir covers changes to the names in one directory, syncfiles the data of the files
        // listed. The directory that syncfiles names first is not synced by it, so new names there
        // still need a syncdir.
        Barrier b;
        b.op = i;
        if (op.kind == OpKind::syncdir) {
          b.directory = true;
          b.dir = dir;
        } else {
          for (std::size_t p = 1; p < rels.size(); ++p) {
            auto it = names.find(rels[p]);
            if (it == names.end()) {
              // A listed file that is not there gives a note, and the remaining files are still
              // covered.
              notes_.push_back(where + "syncs " + rels[p] + ", which is not there");
              continue;
            }
            b.inodes.insert(it->second);
          }
        }
        // For syncfiles the drop text is compared with the directory only, not with the files
        // listed.
        if (drops(options.drop, op.kind == OpKind::syncdir ? "syncdir" : "syncfiles", op.paths[0])) {
          ++dropped_;
          break;
        }
        barriers_.push_back(std::move(b));
        break;
      }
    }
    info.steps = steps_.size() - info.first_step;
    ops_.push_back(std::move(info));
  }

  // A later open or create may have set the spelling that holds over a guess. Guesses that turned
  // out different are noted here, once the whole record has been replayed.
  for (const auto& [key, guess] : guessed) {
    const std::string& now = spelling_[key];
    if (now != guess.first) {
      notes_.push_back("operation #" + std::to_string(guess.second + 1) + " (" +
                       op_keyword(ops_[guess.second].kind) + ") names " + guess.first + ", which the system spells " + now);
    }
  }

  // (a) Every prefix; an operation that changes nothing gives the state
  // before it once more.
  std::vector<char> chosen(steps_.size(), 0);
  {
    CrashState s;
    s.kind = StateKind::prefix;
    add_state(chosen, s);
  }
  // chosen grows by one operation's steps each round, so state k holds the operations 1..k. These
  // states are built before the crash states; when both give the same tree, the prefix description
  // is the one kept.
  for (std::size_t k = 1; k <= ops_.size(); ++k) {
    const OpInfo& op = ops_[k - 1];
    if (op.steps == 0) continue;
    std::fill(chosen.begin() + static_cast<std::ptrdiff_t>(op.first_step),
              chosen.begin() + static_cast<std::ptrdiff_t>(op.first_step + op.steps), 1);
    CrashState s;
    s.kind = StateKind::prefix;
    s.applied = k;
    add_state(chosen, s);
  }

  // (b) Every crash point: just before each barrier, and at the end.
  std::vector<char> durable(steps_.size(), 0);
  // At the top of round m, durable holds what barriers 0..m-1 made durable. The extra round m ==
  // barriers_.size() stands for a crash after the last operation.
  for (std::size_t m = 0; m <= barriers_.size(); ++m) {
    const std::size_t point = m < barriers_.size() ? barriers_[m].op : ops_.size();
    CrashState s;
    s.kind = StateKind::durable;
    s.barrier = m;
    s.point_op = point;
    add_state(durable, s);
    for (std::size_t i = 0; i < point; ++i) {
      const OpInfo& op = ops_[i];
      if (op.steps == 0) continue;
      const auto first = durable.begin() + static_cast<std::ptrdiff_t>(op.first_step);
      const auto last = first + static_cast<std::ptrdiff_t>(op.steps);
      // An operation that is durable as a whole would only give the durable state again.
      if (std::all_of(first, last, [](char c) { return c != 0; })) continue;
      // The system may write out one change that was not synced ahead of all others. Each such
      // operation before the crash point is therefore added alone to the durable steps.
      s.kind = StateKind::durable_plus_one;
      s.extra_op = i;
      s.pieces = static_cast<int>(op.steps);
      s.extra_piece = -1;
      chosen = durable;
      std::fill(chosen.begin() + static_cast<std::ptrdiff_t>(op.first_step),
                chosen.begin() + static_cast<std::ptrdiff_t>(op.first_step + op.steps), 1);
      add_state(chosen, s);
      // Of the operations, only a write has more than one step, so this is the torn write: one
      // block of it on disk without the others. Pieces already durable are skipped.
      if (op.steps > 1) {
        for (std::size_t p = 0; p < op.steps; ++p) {
          if (durable[op.first_step + p]) continue;
          chosen = durable;
          chosen[op.first_step + p] = 1;
          s.extra_piece = static_cast<int>(p);
          add_state(chosen, s);
        }
      }
    }
    // Applied after this round's states, because a crash just before the barrier cannot count on
    // it.
    if (m < barriers_.size()) apply_barrier(m, durable);
  }
  return true;
}

// Marks what barrier m makes durable and takes no mark away, so applying the barriers in order
// adds up. build and chosen_of both go through here, which keeps their choices the same.
void CrashModel::apply_barrier(std::size_t m, std::vector<char>& durable) const {
  const Barrier& b = barriers_[m];
  const std::size_t limit = ops_[b.op].first_step;  // the steps of the operations before it
  for (std::size_t s = 0; s < limit; ++s) {
    const Step& step = steps_[s];
    // Data steps go by inode and name steps by directory. After a sync of a new file without a
    // syncdir, its bytes are durable but its name is not, so the tree does not show the file.
    if (step.data ? b.inodes.count(step.inode) > 0 : (b.directory && step.dir == b.dir)) {
      durable[s] = 1;
    }
  }
}

// Works out from the kept fields the choice that build passed to add_state. A change to how build
// chooses steps must be made here too, or tree_of gives a tree that does not fit the description.
std::vector<char> CrashModel::chosen_of(const CrashState& state) const {
  std::vector<char> chosen(steps_.size(), 0);
  if (state.kind == StateKind::prefix) {
    // The first step of the operation after the prefix is where the prefix ends: with applied = 2
    // that is ops_[2].first_step.
    const std::size_t limit =
        state.applied < ops_.size() ? ops_[state.applied].first_step : steps_.size();
    std::fill(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(limit), 1);
    return chosen;
  }
  for (std::size_t m = 0; m < state.barrier; ++m) apply_barrier(m, chosen);
  if (state.kind == StateKind::durable_plus_one) {
    const OpInfo& op = ops_[state.extra_op];
    // -1 means the whole operation; otherwise it is the index of the one piece, counted from 0.
    if (state.extra_piece < 0) {
      for (std::size_t p = 0; p < op.steps; ++p) chosen[op.first_step + p] = 1;
    } else {
      chosen[op.first_step + static_cast<std::size_t>(state.extra_piece)] = 1;
    }
  }
  return chosen;
}

TreeState CrashModel::tree_of(const CrashState& state) const { return apply(chosen_of(state)); }

// Carries out the chosen steps in recorded order on the starting tree. A choice may leave out
// steps that later ones built on, so each step has to work without them: a write whose file was
// not linked just fills an inode that no name shows.
TreeState CrashModel::apply(const std::vector<char>& chosen) const {
  std::set<std::string> dirs = start_dirs_;
  std::map<std::string, std::uint64_t> names = start_names_;
  std::map<std::uint64_t, std::string> written;
  // Copies an inode's starting bytes the first time a step touches it; a file created during the
  // record starts empty. Untouched files are read from start_bytes_ at the end.
  auto bytes_of = [&](std::uint64_t inode) -> std::string& {
    auto it = written.find(inode);
    if (it == written.end()) {
      auto base = start_bytes_.find(inode);
      it = written.emplace(inode, base != start_bytes_.end() ? base->second : std::string()).first;
    }
    return it->second;
  };
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (!chosen[i]) continue;
    const Step& s = steps_[i];
    switch (s.effect) {
      case Effect::data_write: {
        std::string& bytes = bytes_of(s.inode);
        const std::size_t at = static_cast<std::size_t>(s.offset);
        // Fills a gap with zero bytes. If just the second piece of a new file's write is chosen,
        // say at 4096, the file begins with 4096 zeros.
        if (bytes.size() < at + s.bytes.size()) bytes.resize(at + s.bytes.size(), '\0');
        bytes.replace(at, s.bytes.size(), s.bytes);
        break;
      }
      case Effect::data_size:
        bytes_of(s.inode).resize(static_cast<std::size_t>(s.size), '\0');
        break;
      case Effect::link:
        names[s.path] = s.inode;
        break;
      case Effect::move: {
        names[s.path] = s.inode;
        auto from = names.find(s.from);
        // The old name goes only while it still stands for the moved inode. With other steps left
        // out, it may stand for another file or not be there at all.
        if (from != names.end() && from->second == s.inode) names.erase(from);
        break;
      }
      case Effect::unlink: {
        auto it = names.find(s.path);
        // As with the move, a name that stands for another inode in this choice is left alone.
        if (it != names.end() && it->second == s.inode) names.erase(it);
        break;
      }
      case Effect::mkdir:
        dirs.insert(s.path);
        break;
    }
  }
  // A directory is there when every directory above it is; a name when its
  // directory is.
  auto reachable = [&](const std::string& dir) {
    // Climbs to the root, which is "" and needs no entry. A directory whose own mkdir is chosen
    // but whose parent's is not stays out of the tree, with the files in it.
    for (std::string d = dir; !d.empty(); d = parent_of(d)) {
      if (!dirs.count(d)) return false;
    }
    return true;
  };
  TreeState tree;
  for (const std::string& d : dirs) {
    if (reachable(d)) tree.dirs.insert(display(d));
  }
  for (const auto& [path, inode] : names) {
    if (!reachable(parent_of(path))) continue;
    // Makes the entry even when no bytes are found: a file whose name is durable and whose data is
    // not shows up empty.
    std::string& bytes = tree.files[display(path)];
    auto w = written.find(inode);
    if (w != written.end()) {
      bytes = w->second;
    } else {
      auto base = start_bytes_.find(inode);
      if (base != start_bytes_.end()) bytes = base->second;
    }
  }
  return tree;
}

// The reverse of spell: looks up each component under the key of the path up to it and joins the
// names, so "mail/area.sqd" may come out as "Mail/Area.SQD". A component without a spelling is
// shown as it is in the key.
std::string CrashModel::display(const std::string& key) const {
  std::string shown;
  for (std::size_t end = 0; end != std::string::npos;) {
    const std::size_t from = end == 0 ? 0 : end + 1;
    end = key.find('/', from);
    auto it = spelling_.find(key.substr(0, end));
    if (!shown.empty()) shown += '/';
    shown += it != spelling_.end() ? it->second
                                   : key.substr(from, end == std::string::npos ? end : end - from);
  }
  return shown;
}

// Takes an index from 0 and shows it from 1, to agree with the numbers in the error messages and
// notes.
std::string CrashModel::describe_op(std::size_t op) const {
  return "#" + std::to_string(op + 1) + " " + op_keyword(ops_[op].kind) + " " + ops_[op].where;
}

// built_ counts every state tried, states_ only those with a tree not met before. The first state
// to give a tree keeps its place and description, so the order in which build calls this decides
// which explanation is shown.
void CrashModel::add_state(const std::vector<char>& chosen, CrashState state) {
  ++built_;
  if (!seen_.insert(hash_tree(apply(chosen))).second) return;
  std::ostringstream d;
  switch (state.kind) {
    case StateKind::prefix:
      if (state.applied == 0) {
        d << "prefix: no operation (the start)";
      } else {
        d << "prefix: operations 1.." << state.applied << " (a kill after "
          << describe_op(state.applied - 1) << ")";
      }
      break;
    case StateKind::durable:
    case StateKind::durable_plus_one:
      if (state.barrier < barriers_.size()) {
        d << "crash before barrier " << state.barrier + 1 << " of " << barriers_.size() << " ("
          << describe_op(state.point_op) << ")";
      } else {
        d << "crash at the end of the record (after " << barriers_.size() << " barrier(s))";
      }
      if (state.kind == StateKind::durable) {
        d << ": the durable operations only";
      } else {
        d << ": the durable operations and " << describe_op(state.extra_op);
        if (state.extra_piece >= 0) {
          const Step& s = steps_[ops_[state.extra_op].first_step +
                                 static_cast<std::size_t>(state.extra_piece)];
          // The range includes its last byte: a piece of 4096 bytes at 4096 reads 4096..8191. Only
          // writes have numbered pieces, so the step here always carries bytes.
          d << ", piece " << state.extra_piece + 1 << " of " << state.pieces << " (bytes "
            << s.offset << ".." << s.offset + static_cast<std::int64_t>(s.bytes.size()) - 1
            << ")";
        } else if (state.pieces > 1) {
          d << ", all " << state.pieces << " pieces";
        }
      }
      break;
  }
  state.description = d.str();
  states_.push_back(std::move(state));
}

}  // namespace qv::test
