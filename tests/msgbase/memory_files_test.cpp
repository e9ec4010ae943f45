// Files held in memory, a file system of their own: they answer as the
// platform's files do (the same steps run on a temporary directory and in
// memory give the same statuses, bytes and listings), and whole areas of
// every format live in them without touching the disk.
#include "msgbase/memory_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/file_helpers.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;

// Leaves the stream at its end. The read count is 16 bits wide, so the stream must hold no more
// than 65535 bytes; an empty one is not read at all.
std::string read_all(Stream& s) {
  std::string out(static_cast<std::size_t>(s.size()), '\0');
  s.seek(0);
  if (!out.empty()) s.read(out.data(), static_cast<std::uint16_t>(out.size()));
  return out;
}

// The entries a search finds, sorted: files with their sizes, directories
// with a '/'.
std::string listing(const ShortString& pattern, std::uint32_t mask) {
  std::vector<std::string> names;
  // The search object carries the current entry in its own fields, and find_next overwrites them,
  // so each name is copied out before the loop moves on.
  DirSearchPtr search = new_dir_search();
  for (bool found = search->find_first(pattern, mask); found; found = search->find_next()) {
    // 0x10 is the DOS attribute bit for a directory.
    const bool directory = (search->attributes & 0x10) != 0;
    names.push_back(search->name.str() + (directory ? "/" : " " + std::to_string(search->size)));
  }
  // Directories on disk list their entries in no fixed order, so without sorting the two runs
  // could differ although both are right.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

// The steps, on whatever the entries serve, under the DOS directory `base`.
std::vector<std::string> run_steps(const std::string& base) {
  // Nothing is asserted here. Each result becomes a "what=value" string, and the caller compares
  // the lists of two runs, so the disk itself supplies the expected values. The steps build on
  // each other's files and must keep their order. The wanted entries have to be set with set_env
  // beforehand.
  std::vector<std::string> seen;
  auto note = [&](const std::string& what, long value) { seen.push_back(what + "=" + std::to_string(value)); };
  const ShortString dir(base + "\\AREA");
  make_directory_path(dir);
  note("area is a directory", directory_exists(dir));
  note("empty directory listed", directory_exists(dir + "\\"));

  StreamPtr made = new_file_stream(dir + "\\1.MSG", kModeCreateNew);
  note("create new", made->status);
  made->write("0123456789", 10);
  note("write", made->status);
  // truncate cuts at the current position, so the ten bytes become four. The position stays at 4,
  // now the end, which is why the read below has nothing to fetch.
  made->seek(4);
  made->truncate();
  note("size after cut", made->size());
  char buffer[8] = {};
  note("read got", made->read(buffer, 8));
  note("read at the end", made->status);
  // Clears the error of the read, so that the next status noted belongs to the seek alone.
  made->reset();
  made->seek(-1);
  note("seek before the start", made->status);
  made->seek(0);
  note("error stays until reset", made->status);
  made->reset();
  // This is the pointer's reset, which gives up the stream; made->reset() above only clears the
  // status. The file must not be held open while the modes below are tried.
  made.reset();

  // kModeCreate comes last because it may empty the file, which would change what the other modes
  // meet. The size noted afterwards shows what it left of the four bytes.
  for (std::int32_t mode : {kModeCreateNew, kModeRead, kModeReadWrite, kModeWrite, kModeCreate}) {
    // The stream is a temporary and is gone at the end of the statement, so no two modes have the
    // file open together.
    note("open existing, mode " + std::to_string(mode), new_file_stream(dir + "\\1.MSG", mode)->status);
  }
  note("size after create", new_file_stream(dir + "\\1.MSG", kModeRead)->size());
  for (const char* name : {"\\2.MSG", "\\NOPE\\2.MSG"}) {
    note(std::string("open missing ") + name, new_file_stream(dir + name, kModeRead)->status);
    // Besides being a check, this creates the 2.MSG that the following steps open, rename and
    // delete. For creation, only whether it failed is noted, not which status it gave.
    note(std::string("create in ") + name, new_file_stream(dir + name, kModeCreate)->status != 0);
  }
  note("open a directory", new_file_stream(dir, kModeRead)->status);

  StreamPtr reader = new_file_stream(dir + "\\2.MSG", kModeRead);
  reader->write("x", 1);
  note("write to a read-only open", reader->status);
  reader.reset();

  // `held` stays open while its file is renamed and deleted, so the read further down can show
  // that an open stream depends on the file and not on its name.
  StreamPtr held = new_file_stream(dir + "\\2.MSG", kModeReadWrite);
  held->write("kept", 4);
  note("rename 2 over 1", rename_no_replace(dir + "\\2.MSG", dir + "\\1.MSG"));
  // The new name is in lower case, and the delete below asks for 3.MSG, so it also tests that
  // names are matched without regard to case.
  note("rename 2 to 3", rename_no_replace(dir + "\\2.MSG", dir + "\\3.msg"));
  note("rename a missing file", rename_no_replace(dir + "\\2.MSG", dir + "\\4.MSG"));
  note("delete 3", delete_file(dir + "\\3.MSG"));
  held->seek(0);
  char kept[4] = {};
  note("an open file keeps its bytes", held->read(kept, 4) == 4 && std::string(kept, 4) == "kept");
  held.reset();
  note("delete again", delete_file(dir + "\\3.MSG"));
  note("delete a directory", delete_file(dir));
  note("entry exists, other case", entry_exists(ShortString(base + "\\area\\1.msg")));
  note("entry exists, missing", entry_exists(dir + "\\9.MSG"));

  // A whole new file put in the place of another, and syncs.
  StreamPtr fresh = new_file_stream(dir + "\\6.MSG", kModeCreate);
  fresh->write("new", 3);
  fresh->sync();
  note("sync a file", fresh->status);
  // The stream is closed before its file is moved over 1.MSG, so the replacement starts from a
  // finished file.
  fresh.reset();
  note("replace 1 by 6", platform::replace_file((dir + "\\6.MSG").view(), (dir + "\\1.MSG").view()));
  note("size of 1 after that", new_file_stream(dir + "\\1.MSG", kModeRead)->size());
  note("6 is gone", entry_exists(dir + "\\6.MSG"));
  // 6.MSG took the place of 1.MSG and is no longer there as a source. This attempt and the one on
  // a directory must both leave 1.MSG alone, which the size noted after them shows.
  note("replace by a missing file",
       platform::replace_file((dir + "\\6.MSG").view(), (dir + "\\1.MSG").view()));
  make_directory(dir + "\\D");
  note("replace a directory",
       platform::replace_file((dir + "\\1.MSG").view(), (dir + "\\D").view()));
  note("1 is still there", new_file_stream(dir + "\\1.MSG", kModeRead)->size());
  note("sync the directory", platform::sync_directory(dir.view()));
  note("sync its files", platform::sync_files(dir.view(), {(dir + "\\1.MSG").str()}));

  new_file_stream(dir + "\\Notes.Msg", kModeCreate)->write("abc", 3);
  new_file_stream(dir + "\\5.QVT", kModeCreate);
  // A directory whose name matches *.MSG, so that only the attribute mask can keep it out of a
  // listing. 0x21 lacks the directory bit 0x10, while 0x3F includes it.
  make_directory(dir + "\\SUB.MSG");
  seen.push_back("*.MSG files: " + listing(dir + "\\*.MSG", 0x21));
  seen.push_back("*.MSG all: " + listing(dir + "\\*.msg", 0x3F));
  seen.push_back("*.*: " + listing(dir + "\\*.*", 0x3F));
  seen.push_back("one name: " + listing(dir + "\\5.QVT", 0x3F));
  seen.push_back("missing directory: " + listing(dir + "\\NOPE\\*.*", 0x3F));
  return seen;
}

TEST(MemoryFiles, AnswerAsThePlatformsFilesDo) {
  TempDir tmp;
  std::string dos = tmp.path();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  // A null pointer selects the platform's own files, so the first run really works in the
  // temporary directory.
  platform::set_env(nullptr);
  const std::vector<std::string> on_disk = run_steps(dos);

  MemoryFiles files;
  platform::set_env(&files);
  const std::vector<std::string> in_memory = run_steps("\\FUZZ");
  // Set back before `files` goes out of scope, so nothing later is sent to an object that no
  // longer exists.
  platform::set_env(nullptr);
  EXPECT_EQ(in_memory, on_disk);
  // Had a step gone past the memory entries, the directory would have appeared on the real disk.
  EXPECT_FALSE(test::path_exists("/FUZZ"));
  EXPECT_EQ(files.names("\\FUZZ\\AREA"),
            (std::vector<std::string>{"1.MSG", "5.QVT", "D", "Notes.Msg", "SUB.MSG"}));
  std::string bytes;
  // The file was created as Notes.Msg: the listing above keeps that spelling, while a lookup
  // ignores case.
  ASSERT_TRUE(files.get("\\fuzz\\area\\notes.msg", bytes));
  EXPECT_EQ(bytes, "abc");
}

TEST(MemoryFiles, FilesHaveALimitLikeAFullDisk) {
  MemoryFiles files;
  platform::set_env(&files);
  StreamPtr big = new_file_stream("\\BIG", kModeCreate);
  // Seeking past the end of the empty file is allowed. The two bytes then end exactly at
  // kMaxFileSize, and the next one fails with status 101 without changing the size.
  big->seek(static_cast<std::int32_t>(MemoryFiles::kMaxFileSize) - 2);
  big->write("ab", 2);
  EXPECT_EQ(big->status, 0);
  big->write("c", 1);
  EXPECT_EQ(big->status, 101);
  EXPECT_EQ(big->size(), static_cast<std::int32_t>(MemoryFiles::kMaxFileSize));
  platform::set_env(nullptr);
}

TEST(MemoryFiles, TestHelpersPutGetAndListPaths) {
  MemoryFiles files;
  // The path comes down to \A\C\x.msg. put makes the missing directories A and C, but b, which
  // ".." cancels, is never created.
  EXPECT_TRUE(files.put("\\A\\b\\..\\C\\.\\x.msg", "one"));
  EXPECT_TRUE(files.is_directory("\\a\\c"));
  EXPECT_FALSE(files.is_directory("\\A\\B"));
  EXPECT_EQ(files.names("\\A"), std::vector<std::string>{"C"});
  EXPECT_FALSE(files.put("\\A\\C", "a directory is in the way"));
  EXPECT_FALSE(files.make_directories("\\A\\C\\X.MSG\\D"));  // a file is in the way
  std::string bytes;
  EXPECT_FALSE(files.get("\\A\\C", bytes));
  // Forward slashes, a missing leading slash and another case all lead to the same file.
  ASSERT_TRUE(files.get("A/C/X.MSG", bytes));
  EXPECT_EQ(bytes, "one");
  files.clear();
  EXPECT_FALSE(files.exists("\\A"));
  // clear removes everything but the root, which is there even when there are no files.
  EXPECT_TRUE(files.is_directory("\\"));
}

// The storage of files that are cleared, removed or replaced is used again
// for new files, but never while a stream still has it open, and a new file
// never shows bytes of an old one.
TEST(MemoryFiles, StorageIsUsedAgainOnlyWhenNoStreamHasIt) {
  MemoryFiles files;
  platform::set_env(&files);
  ASSERT_TRUE(files.put("\\D\\A.MSG", "the first file"));
  StreamPtr held = new_file_stream("\\D\\A.MSG", kModeRead);
  ASSERT_EQ(held->status, 0);
  files.clear();
  EXPECT_FALSE(files.exists("\\D\\A.MSG"));
  // Two new files are made while `held` is open, so if clear had given up the storage of the first
  // file too early, one of them would probably overwrite it.
  ASSERT_TRUE(files.put("\\D\\B.MSG", "xy"));
  ASSERT_TRUE(files.put("\\D\\A.MSG", "new"));
  EXPECT_EQ(read_all(*held), "the first file");

  StreamPtr held_b = new_file_stream("\\D\\B.MSG", kModeRead);
  ASSERT_TRUE(files.put("\\D\\B.MSG", "replaced"));
  // put over an existing name gives the name new content, while a stream opened earlier goes on
  // reading the old "xy".
  EXPECT_EQ(read_all(*held_b), "xy");
  std::string bytes;
  ASSERT_TRUE(files.get("\\D\\B.MSG", bytes));
  EXPECT_EQ(bytes, "replaced");
  ASSERT_TRUE(files.get("\\D\\A.MSG", bytes));
  EXPECT_EQ(bytes, "new");

  // With both streams gone, the storage is free for use again. One file is then removed and the
  // rest cleared, so both ways of giving it up come before the new files.
  held.reset();
  held_b.reset();
  ASSERT_TRUE(files.remove_file("\\D\\A.MSG"));
  files.clear();
  StreamPtr made = new_file_stream("\\C.MSG", kModeCreateNew);
  ASSERT_EQ(made->status, 0);
  // The size must be 0 even if the storage held an older file. The empty put below checks the same
  // for files made without a stream.
  EXPECT_EQ(made->size(), 0);
  ASSERT_TRUE(files.put("\\E\\F.MSG", ""));
  ASSERT_TRUE(files.get("\\E\\F.MSG", bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(files.names("\\"), (std::vector<std::string>{"C.MSG", "E"}));
  platform::set_env(nullptr);
}

// Areas of each format are made, written, read back and deleted from
// through the entries, wholly in memory.
TEST(MemoryFiles, HoldWholeAreasOfEveryFormat) {
  MemoryFiles files;
  platform::set_env(&files);
  // The part before the first backslash selects the format and is not part of the path: the files
  // end up under \NET, as the listings at the end show.
  for (const char* id : {"J\\NET\\JAM\\AREA", "S\\NET\\SQ\\AREA", "M\\NET\\MSG"}) {
    SCOPED_TRACE(id);
    MessageBasePtr base;
    ASSERT_TRUE(open_or_create_message_base(ShortString(id), base));
    base->set_area_class(kClassNetmail);
    for (const char* text : {"first", "second"}) {
      ASSERT_TRUE(base->create_message());
      base->set_to_name("Sysop");
      base->write_line(text);
      ASSERT_TRUE(base->write_message());
      base->close_message();
    }
    base->seek_from(1);
    ASSERT_TRUE(base->read_message());  // a message is deleted as the scan does it
    // The message is closed before it is deleted, but it stays the current one, and that is the
    // one delete_message takes.
    base->close_message();
    ASSERT_TRUE(base->delete_message());
    close_message_base(base);

    // open_message_base is used here, not the variant that may create an area, so success proves
    // that the files left by the first round can be opened again.
    ASSERT_TRUE(open_message_base(ShortString(id), base));
    EXPECT_EQ(base->message_count(), 1);
    base->seek_from(1);
    ASSERT_TRUE(base->has_current());
    ASSERT_TRUE(base->read_message());
    ShortString to;
    base->get_to_name(to);
    EXPECT_EQ(to, "Sysop");
    const std::string text = read_all(*base->text_stream());
    // write_line was given "second" without a line end; the carriage return found after it was
    // added on the way.
    EXPECT_NE(text.find("second\r"), std::string::npos) << text;
    EXPECT_EQ(text.find("first"), std::string::npos) << text;
    close_message_base(base);
  }
  platform::set_env(nullptr);
  // New names are spelled as on disk: lower case.
  EXPECT_EQ(files.names("\\NET"), (std::vector<std::string>{"jam", "msg", "sq"}));
  EXPECT_EQ(files.names("\\NET\\JAM"),
            (std::vector<std::string>{"area.jdt", "area.jdx", "area.jhr", "area.jlr"}));
  // The first message was 1.msg. Deleting it doesn't renumber the other, so 2.msg keeps its name.
  EXPECT_EQ(files.names("\\NET\\MSG"), std::vector<std::string>{"2.msg"});
  EXPECT_FALSE(test::path_exists("/NET"));
}

}  // namespace
}  // namespace qv
