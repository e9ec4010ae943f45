/*
 * Runs the program's --pack in scratch directories under planned faults and kills, and compares
 * file bytes around those runs. The layout and the final expectation come from the callbacks in
 * PackedArea, and the fault plan reaches the child through QUORVEL_FAULTS for that single run.
 * check_pack_kills first counts the mutations of a fault-free pack and uses the number as its loop
 * bound. run_waiting_for starts the program in the background instead and reads its console from a
 * pipe once it has ended.
 */
#include "tests/testutil/pack_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/testutil/temp_dir.h"

namespace qv::test {

namespace {

// exit_code_of in run_binary.cpp reports a child ended by signal n as 128 + n, so SIGKILL (9)
// shows up as 137.
constexpr int kKilled = 128 + 9;

// How many mutations a fault-free run makes ("quorvel faults: N mutations").
std::int64_t mutations_of(const RunResult& r) {
  // The last marker in the error output counts: "quorvel faults: 12 mutations" gives 12. Without a
  // marker the result is -1, which the lower bound in check_pack_kills turns into a failure.
  const std::string marker = "quorvel faults: ";
  const std::size_t at = r.err.rfind(marker);
  return at == std::string::npos ? -1 : std::atoll(r.err.c_str() + at + marker.size());
}

std::vector<std::string> area_bytes(JobDir& job, const PackedArea& area) {
  std::vector<std::string> out;
  for (const std::string& name : area.files) out.push_back(read_file(job.dir.file(name)));
  return out;
}

}  // namespace

std::vector<std::string> directory_snapshot(JobDir& job) {
  std::vector<std::string> out;
  for (const std::string& name : list_dir(job.dir.path())) {
    out.push_back(name + ":" + read_file(job.dir.file(name)));
  }
  return out;
}

void check_pack_faults(const PackedArea& area, const std::vector<PackFault>& faults) {
  for (const PackFault& c : faults) {
    SCOPED_TRACE(c.plan);
    JobDir job;
    area.lay_out(job);
    const std::vector<std::string> before = directory_snapshot(job);
    RunResult r = run_quorvel(job.dir.path(), {"--pack", area.area_id}, {{"QUORVEL_FAULTS", c.plan}});
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    ASSERT_FALSE(r.lines().empty());
    EXPECT_EQ(r.lines().back(), c.error);
    // The snapshot covers the whole directory, so a leftover work file fails this as surely as a
    // changed area file. After the mark the files may differ, and the rerun below has to finish
    // the pack.
    if (!c.committed) {
      EXPECT_TRUE(directory_snapshot(job) == before) << "the area changed";
    }
    RunResult again = run_quorvel(job.dir.path(), {"--pack", area.area_id});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    area.expect_packed(job);
  }
}

void check_pack_kills(const PackedArea& area, const std::string& dry_config,
                      const std::function<void(JobDir&, std::int64_t)>& after_kill) {
  // The area is laid out once and copied for each kill point, so every killed pack starts from the
  // bytes held in before.
  JobDir pristine;
  area.lay_out(pristine);
  const std::vector<std::string> before = area_bytes(pristine, area);
  const auto copy_of_pristine = [&](JobDir& job) {
    std::filesystem::copy(pristine.dir.path(), job.dir.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  };
  std::int64_t count = 0;
  std::vector<std::string> packed;  // the area files after a pack that ran through
  {
    JobDir counted;
    copy_of_pristine(counted);
    RunResult r = run_quorvel(counted.dir.path(), {"--pack", area.area_id}, {{"QUORVEL_FAULTS", "count"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    count = mutations_of(r);
    area.expect_packed(counted);
    packed = area_bytes(counted, area);
  }
  ASSERT_GT(count, 6);
  int before_mark = 0, after_mark = 0;  // kill points on either side of the commit
  for (std::int64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("kill:" + std::to_string(n));
    JobDir job;
    copy_of_pristine(job);
    RunResult killed = run_quorvel(job.dir.path(), {"--pack", area.area_id},
                                   {{"QUORVEL_FAULTS", "kill:" + std::to_string(n)}});
    ASSERT_EQ(killed.exit_code, kKilled) << killed.out << killed.err;
    // Written before the snapshot below, so that the new configuration file is not taken for a
    // change made by the dry run.
    write_file(job.dir.file("n.cfg"), dry_config);
    if (path_exists(job.dir.file(area.mark))) {
      ++after_mark;
      // Old and new files side by side: a dry run, which may not complete
      // the pack, refuses the area and changes nothing.
      const std::vector<std::string> files_before = directory_snapshot(job);
      RunResult dry = run_quorvel(job.dir.path(), {"-n", "n.cfg"});
      EXPECT_EQ(dry.exit_code, 255) << dry.out;
      EXPECT_TRUE(directory_snapshot(job) == files_before) << "the dry run changed the area";
    } else {
      ++before_mark;
      // Without the mark the area is whole: the old files as they were
      // (before the mark), or the packed ones (after the mark went).
      const std::vector<std::string> now = area_bytes(job, area);
      EXPECT_TRUE(now == before || now == packed) << "the area is neither the old nor the packed one";
    }
    after_kill(job, n);
    // HasFailure also sees failures that after_kill recorded, and those noted earlier in the same
    // test.
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(before_mark, 0);
  EXPECT_GT(after_mark, 0);
}

int run_waiting_for(JobDir& job, const std::string& config, const std::function<void()>& hold_then_release,
                    std::string& out) {
  write_file(job.dir.file("w.cfg"), config);
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return -1;
  }
  int code = -1;
  {
    // The parent closes its write end straight after the start; while it stayed open, the read
    // loop below would never meet the end of the file and would hang.
    BackgroundRun waiting(job.dir.path(), {"w.cfg"}, fds[1]);
    ::close(fds[1]);
    ::usleep(400000);
    EXPECT_FALSE(waiting.ended(&code)) << "the run did not wait for the area";
    hold_then_release();
    code = waiting.wait();
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  ::close(fds[0]);
  return code;
}

}  // namespace qv::test
