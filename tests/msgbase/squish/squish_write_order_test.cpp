// The order of SquishBase's writes, at every moment a run can end. Each
// case is a short job on a small area (store a message at the end or in a
// free frame, let one grow, delete and close); it runs once for every one
// of its file mutations with the file system stopping right before that
// one (it and every later one fail and change nothing, which leaves the
// files as a run killed there leaves them). Then
// - the area is in a state a kill may leave (squish_kill_state), and
// - the next open for writing mends it: afterwards every invariant holds,
//   mended() said so exactly when something was out of order, and every
//   message is there as before the job or as after it.
// The same jobs then meet a full disk at each of their writes to the data
// file (every write from that one on fails): the failed job leaves a sound
// area but where only the base header's last write was lost, and nothing
// is lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/squish/squish_base.h"
#include "platform/env.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/squish_invariants.h"

namespace qv {
namespace {

using test::SquishCheck;

// The file system in use, where every mutation from the limit-th on fails
// and changes nothing (a kill right before it); or, with writes_to, only
// the writes to files whose name holds that text are counted and fail (a
// full disk).
class StoppingFiles : public platform::Env {
 public:
  explicit StoppingFiles(platform::Env& base) : base_(base) {}

  void stop_at(long long limit, std::string writes_to = "") {
    limit_ = limit;
    seen_ = 0;
    writes_to_ = std::move(writes_to);
  }
  long long seen() const { return seen_; }

  // True when the mutation may go ahead; counts it.
  bool go() { return !writes_to_.empty() || ++seen_ < limit_; }
  bool go_write(const std::string& name) {
    if (writes_to_.empty()) return go();
    return name.find(writes_to_) == std::string::npos || ++seen_ < limit_;
  }

  int open(std::string_view path, platform::Access access, platform::Sharing sharing,
           std::unique_ptr<platform::EnvFile>& file) override {
    const int rc = base_.open(path, access, sharing, file);
    wrap(file);
    return rc;
  }
  int create(std::string_view path, std::unique_ptr<platform::EnvFile>& file) override {
    if (!go()) return 5;
    const int rc = base_.create(path, file);
    wrap(file);
    return rc;
  }
  int create_new(std::string_view path, std::unique_ptr<platform::EnvFile>& file) override {
    if (!go()) return 5;
    const int rc = base_.create_new(path, file);
    wrap(file);
    return rc;
  }
  int open_append(std::string_view path, std::unique_ptr<platform::EnvFile>& file) override {
    if (!go()) return 5;
    const int rc = base_.open_append(path, file);
    wrap(file);
    return rc;
  }
  std::unique_ptr<platform::EnvDirSearch> dir_search() override { return base_.dir_search(); }
  bool entry_exists(std::string_view path) override { return base_.entry_exists(path); }
  bool is_directory(std::string_view path) override { return base_.is_directory(path); }
  int delete_file(std::string_view path) override { return go() ? base_.delete_file(path) : 5; }
  int make_directory(std::string_view path) override { return go() ? base_.make_directory(path) : 5; }
  int rename_no_replace(std::string_view from, std::string_view to) override {
    return go() ? base_.rename_no_replace(from, to) : 5;
  }
  int replace_file(std::string_view from, std::string_view to) override {
    return go() ? base_.replace_file(from, to) : 5;
  }
  int sync_directory(std::string_view dir) override { return base_.sync_directory(dir); }
  int sync_files(std::string_view dir, const std::vector<std::string>& names) override {
    return base_.sync_files(dir, names);
  }
  std::string native_name(std::string_view path) override { return base_.native_name(path); }

 private:
  class File : public platform::EnvFile {
   public:
    File(std::unique_ptr<platform::EnvFile> base, StoppingFiles& files)
        : base_(std::move(base)), files_(files) {}
    int read_at(std::int64_t at, void* buffer, std::size_t count, std::size_t& done) override {
      return base_->read_at(at, buffer, count, done);
    }
    int write_at(std::int64_t at, const void* buffer, std::size_t count, std::size_t& done) override {
      done = 0;
      return files_.go_write(base_->native_name()) ? base_->write_at(at, buffer, count, done) : 101;
    }
    int append(const void* buffer, std::size_t count) override {
      return files_.go_write(base_->native_name()) ? base_->append(buffer, count) : 101;
    }
    int size(std::int64_t& bytes) override { return base_->size(bytes); }
    int truncate(std::int64_t bytes) override { return files_.go() ? base_->truncate(bytes) : 101; }
    int sync() override { return base_->sync(); }
    int lock_first_byte(int wait_seconds) override { return base_->lock_first_byte(wait_seconds); }
    int lock_updates(int wait_seconds) override { return base_->lock_updates(wait_seconds); }
    void unlock_updates() override { base_->unlock_updates(); }
    const std::string& native_name() const override { return base_->native_name(); }

   private:
    std::unique_ptr<platform::EnvFile> base_;
    StoppingFiles& files_;
  };
  void wrap(std::unique_ptr<platform::EnvFile>& file) {
    if (file) file = std::make_unique<File>(std::move(file), *this);
  }

  platform::Env& base_;
  long long limit_ = 1LL << 60;
  long long seen_ = 0;
  std::string writes_to_;
};

std::string body(char c, std::size_t n) { return std::string(n, c) + "\r"; }

class SquishWriteOrder : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_env(nullptr);
    char pattern[] = "/tmp/qv_sqorder_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/NET";
    files_ = dir_ + "/" + test::made_here("NET");
  }
  void TearDown() override {
    platform::set_env(nullptr);
    std::filesystem::remove_all(dir_);
  }

  SquishCheck check() const { return test::check_squish_files(files_ + ".sqd", files_ + ".sqi"); }

  // Messages 1 to 4, then message 2 (the largest) deleted: three messages
  // and a free frame that a smaller message fits into.
  void lay_out() {
    std::filesystem::remove(files_ + ".sqd");
    std::filesystem::remove(files_ + ".sqi");
    MessageBasePtr b = new_squish_base();
    ASSERT_TRUE(b->create_area(path_));
    for (const std::string& text : {body('a', 10), body('b', 600), body('c', 10), body('d', 10)}) {
      store(*b, text);
    }
    b->seek_from(2);
    ASSERT_TRUE(b->read_message());
    ASSERT_TRUE(b->delete_message());
    b.reset();
    ASSERT_TRUE(check().ok()) << check().text();
  }

  static void store(MessageBase& b, const std::string& text) {
    ASSERT_TRUE(b.create_message());
    b.write_text(text.data(), static_cast<std::uint16_t>(text.size()));
    ASSERT_TRUE(b.write_message());
    b.close_message();
  }

  // The messages' texts by number (an empty control area adds no line),
  // after an open for writing; what it mended in *mended.
  std::map<std::int32_t, std::string> contents(std::uint32_t* mended) {
    std::map<std::int32_t, std::string> out;
    MessageBasePtr b = new_squish_base();
    EXPECT_TRUE(b->open_area(path_));
    if (mended) *mended = dynamic_cast<SquishBase&>(*b).mended();
    for (b->seek_from(1); b->has_current(); b->seek_next()) {
      EXPECT_TRUE(b->read_message()) << "message " << b->current_number();
      Stream& t = *b->text_stream();
      std::string text(static_cast<std::size_t>(t.size()), '\0');
      t.seek(0);
      t.read(text.data(), static_cast<std::uint16_t>(text.size()));
      out[b->current_number()] = text;
      b->close_message();
    }
    return out;
  }

  std::string dir_, path_, files_;
  // What each job ends with when nothing stops it.
  std::map<std::int32_t, std::string> before_ = {{1, body('a', 10)}, {3, body('c', 10)}, {4, body('d', 10)}};
};

struct Job {
  const char* name;
  std::function<void(MessageBase&)> run;
  std::map<std::int32_t, std::string> after;  // the messages when it went through
  bool gives_up;  // it leaves frames to be given up at close
};

// The jobs; each step may fail, and what follows it is then not done.
std::vector<Job> jobs() {
  auto store = [](const std::string& text) {
    return [text](MessageBase& b) {
      if (!b.create_message()) return;
      b.write_text(text.data(), static_cast<std::uint16_t>(text.size()));
      b.write_message();
    };
  };
  auto grow = [](std::int32_t number, const std::string& more) {
    return [number, more](MessageBase& b) {
      b.seek_from(number);
      if (!b.read_message()) return;
      b.seek_text(b.text_size());
      b.write_text(more.data(), static_cast<std::uint16_t>(more.size()));
      b.write_message();
    };
  };
  const std::string a = body('a', 10), c = body('c', 10), d = body('d', 10);
  return {
      {"store at the end", store(body('n', 900)),
       {{1, a}, {3, c}, {4, d}, {5, body('n', 900)}}, false},
      {"store into the free frame", store(body('n', 100)),
       {{1, a}, {3, c}, {4, d}, {5, body('n', 100)}}, false},
      {"grow a message to the end", grow(3, body('g', 900)),
       {{1, a}, {3, c + body('g', 900)}, {4, d}}, true},
      {"grow a message into the free frame", grow(3, body('g', 300)),
       {{1, a}, {3, c + body('g', 300)}, {4, d}}, true},
      {"delete the first, the middle and the last, and close",
       [](MessageBase& b) {
         for (const std::int32_t n : {1, 3, 4}) {
           b.seek_from(n);
           if (b.read_message()) b.delete_message();
         }
       },
       {}, true},
  };
}

TEST_F(SquishWriteOrder, EveryKillLeavesWhatTheNextOpenMends) {
  StoppingFiles stopping(platform::system_env());
  for (const Job& job : jobs()) {
    SCOPED_TRACE(job.name);
    int points = 0;
    for (long long n = 1;; ++n) {
      SCOPED_TRACE("stopped before mutation " + std::to_string(n));
      lay_out();
      if (HasFatalFailure()) return;
      stopping.stop_at(n);
      platform::set_env(&stopping);
      {
        MessageBasePtr b = new_squish_base();
        if (b->open_area(path_)) job.run(*b);
      }
      platform::set_env(nullptr);
      const bool went_through = stopping.seen() < n;
      const SquishCheck left = check();
      if (went_through) {
        EXPECT_TRUE(left.ok()) << left.text();
        EXPECT_EQ(contents(nullptr), job.after);
        break;
      }
      ++points;
      const std::string why = test::squish_kill_state(left, job.gives_up);
      EXPECT_EQ(why, "") << left.text();
      std::uint32_t mended = 0;
      const std::map<std::int32_t, std::string> found = contents(&mended);
      EXPECT_EQ(mended != 0, !left.ok()) << left.text();
      EXPECT_TRUE(found == before_ || found == job.after || job.after.empty())
          << testing::PrintToString(found);
      if (job.after.empty()) {
        // The deletes: each message is there whole or gone.
        for (const auto& [number, text] : found) EXPECT_EQ(text, before_.at(number));
      }
      const SquishCheck mended_area = check();
      EXPECT_TRUE(mended_area.ok()) << mended_area.text();
      if (HasFailure()) return;
    }
    EXPECT_GE(points, 4) << "too few mutations to stop at";
  }
}

// A full disk from the n-th write to the data file on. A store fails (or,
// when only the base header's last write was lost, stores all the same)
// and leaves the area sound but for that header; whatever the job, the
// next open mends the area and nothing is lost.
TEST_F(SquishWriteOrder, AFullDiskLeavesASoundArea) {
  StoppingFiles full(platform::system_env());
  for (const Job& job : jobs()) {
    SCOPED_TRACE(job.name);
    for (int n = 1;; ++n) {
      SCOPED_TRACE("every write to the data file fails from write " + std::to_string(n));
      lay_out();
      if (HasFatalFailure()) return;
      full.stop_at(n, ".sqd");
      platform::set_env(&full);
      {
        MessageBasePtr b = new_squish_base();
        if (b->open_area(path_)) job.run(*b);
      }
      platform::set_env(nullptr);
      const bool failed = full.seen() >= n;  // a write of the data file failed
      const SquishCheck left = check();
      if (!left.ok() && !job.gives_up) {
        // A store leaves at most the base header behind by the step it
        // lost, and a free frame that could not be put back. (Deletes go on
        // while their counts cannot be written: those are mended below.)
        EXPECT_EQ(test::squish_kill_state(left, false), "") << left.text();
        for (const test::SquishViolation& v : left.violations) {
          EXPECT_TRUE(v.rule == test::SquishRule::counts || v.rule == test::SquishRule::next_number ||
                      v.rule == test::SquishRule::chain_end || v.rule == test::SquishRule::end_of_file ||
                      v.rule == test::SquishRule::on_no_chain)
              << v.text;
        }
      }
      const std::map<std::int32_t, std::string> found = contents(nullptr);
      EXPECT_TRUE(found == before_ || found == job.after || job.after.empty())
          << testing::PrintToString(found);
      EXPECT_TRUE(check().ok()) << check().text();
      if (!failed || HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace qv
