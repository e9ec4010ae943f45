// What a move costs in file operations grows with the messages moved, one
// message at a time: a JAM or Squish index takes one write per deleted
// message (and one rewrite when the area is closed), a destination takes
// its messages without being opened again for each, and an inbox twice as
// long needs no more opens and no more directory reads. Counted with the fault layer's trace
// (platform/posix/faults.h), not timed.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

std::string serial(int i) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", 0x5e000000u + static_cast<unsigned>(i));
  return text;
}

struct Counts {
  std::map<std::string, int> by_file_and_op;  // "write INBOX.JDX" -> count
  int opens = 0;
  int listings = 0;  // directories read
  int syncs = 0;     // files and directories put on the disk
};

// Moves n messages from an inbox of one format into a destination of the
// other and counts, per file, what the run did.
Counts move(char in, char out, int n, const std::string& more = "") {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  std::vector<AreaMessage> messages;
  for (int i = 0; i < n; ++i) messages.push_back(netmail("Sysop", serial(i)));
  write_messages(dir.path(), std::string(1, in) + "INBOX", messages);
  write_file(dir.file("q.cfg"), std::string("NETMAIL ") + in + "INBOX\nTO SYSOP," + out +
                                    "OUT\nPRIORITY TO\nMOVE YES\n" + more);
  RunResult r = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "trace,count"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(std::to_string(n) + " message(s) founded"), std::string::npos) << r.out;
  Counts c;
  std::istringstream lines(r.err);
  std::string line;
  while (std::getline(lines, line)) {
    // "quorvel faults: #17 write /tmp/.../INBOX.SQI"
    const std::size_t hash = line.find(": #");
    if (hash != std::string::npos) {
      std::istringstream words(line.substr(hash + 3));
      std::string number, op, path;
      words >> number >> op >> path;
      // Names in capitals, as the program is given them, whatever the
      // letter case they were made in.
      for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const std::size_t slash = path.rfind('/');
      std::string name = path.substr(slash + 1);
      // *.MSG files (and the temporary files new ones are written to)
      // count by their directory.
      for (const char* extension : {".MSG", ".QVT"}) {
        if (!name.ends_with(extension)) continue;
        const std::size_t before = path.rfind('/', slash - 1);
        name = path.substr(before + 1, slash - before) + "*" + extension;
      }
      ++c.by_file_and_op[op + " " + name];
    }
    const std::size_t opens = line.find(" opens,");
    if (line.find("mutations (") != std::string::npos && opens != std::string::npos) {
      const std::size_t comma = line.rfind(", ", opens);
      c.opens = std::stoi(line.substr(comma + 2, opens - comma - 2));
      const std::size_t listings = line.find(" listings");
      const std::size_t before = line.rfind(", ", listings);
      if (listings != std::string::npos) {
        c.listings = std::stoi(line.substr(before + 2, listings - before - 2));
      }
      const std::size_t syncs = line.find(" syncs");
      if (syncs != std::string::npos) {
        const std::size_t from = line.rfind(", ", syncs);
        c.syncs = std::stoi(line.substr(from + 2, syncs - from - 2));
      }
    }
  }
  return c;
}

TEST(LinearWork, EachMovedMessageCostsTheSameFileOperations) {
  const int n = 40;
  for (char in : {'J', 'S', 'M'}) {
    for (char out : {'J', 'S', 'M'}) {
      SCOPED_TRACE(std::string(1, in) + " to " + out);
      Counts one = move(in, out, n);
      Counts two = move(in, out, 2 * n);
      // Files held open from the first copy to the last: the longer inbox
      // adds opens only where each message is a file of its own.
      const int per_message = in == 'M' ? 1 : 0;
      EXPECT_EQ(two.opens - one.opens, n * per_message);
      // Directories are read when an area is opened, never per message (a
      // look-up of a name that is not there reads its directory).
      EXPECT_GT(one.listings, 0);
      EXPECT_EQ(two.listings, one.listings);
      // The copies are synced a batch at a time, not one by one (both
      // inboxes fit into one batch).
      EXPECT_GT(one.syncs, 0);
      EXPECT_EQ(two.syncs, one.syncs);
      switch (in) {
        case 'J':
          // A deletion per message: its header's deleted bit and the
          // counts in the file header, then its index record, marked where
          // it is. Nothing is rewritten at the close.
          EXPECT_EQ(one.by_file_and_op["write INBOX.JDX"], n);
          EXPECT_EQ(two.by_file_and_op["write INBOX.JDX"], 2 * n);
          EXPECT_EQ(two.by_file_and_op["rename INBOX.JDX"], 0);
          EXPECT_EQ(two.by_file_and_op["write INBOX.JHR"] - one.by_file_and_op["write INBOX.JHR"],
                    2 * n);
          break;
        case 'S':
          EXPECT_EQ(one.by_file_and_op["write INBOX.SQI"], n);
          EXPECT_EQ(two.by_file_and_op["write INBOX.SQI"], 2 * n);
          EXPECT_EQ(two.by_file_and_op["rename INBOX.SQI"], 1);
          EXPECT_EQ(two.by_file_and_op["create INBOX.QSX"], 1);
          break;
        default:
          EXPECT_EQ(two.by_file_and_op["delete INBOX/*.MSG"], 2 * n);
          break;
      }
      switch (out) {
        case 'J':
          EXPECT_EQ(two.by_file_and_op["write OUT.JDX"], 2 * n);
          EXPECT_EQ(two.by_file_and_op["create OUT.JDX"], 1);
          break;
        case 'S':
          EXPECT_EQ(two.by_file_and_op["write OUT.SQI"], 2 * n);
          EXPECT_EQ(two.by_file_and_op["create OUT.SQI"], 1);
          break;
        default:
          // Each written under a temporary name and then renamed, nothing
          // more.
          EXPECT_EQ(two.by_file_and_op["create OUT/*.QVT"], 2 * n);
          EXPECT_EQ(two.by_file_and_op["write OUT/*.QVT"], 2 * n);
          EXPECT_EQ(two.by_file_and_op["rename OUT/*.MSG"], 2 * n);
          EXPECT_EQ(two.by_file_and_op["create OUT/*.MSG"], 0);
          EXPECT_EQ(two.by_file_and_op["truncate OUT/*.QVT"], 0);
          break;
      }
    }
  }
}

// SYNC NO puts nothing on the disk, and changes nothing else a move does.
TEST(LinearWork, WithoutSyncingNothingIsSynced) {
  for (char in : {'J', 'S', 'M'}) {
    for (char out : {'J', 'S', 'M'}) {
      SCOPED_TRACE(std::string(1, in) + " to " + out);
      Counts synced = move(in, out, 30);
      Counts unsynced = move(in, out, 30, "SYNC NO\n");
      EXPECT_GT(synced.syncs, 0);
      EXPECT_EQ(unsynced.syncs, 0);
      EXPECT_EQ(unsynced.by_file_and_op, synced.by_file_and_op);
    }
  }
}

}  // namespace
}  // namespace qv::test
