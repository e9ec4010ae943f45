// What the tests of --pack share for every format that packs: a pack that
// meets a planned fault, a pack killed at each of its steps, and a run that
// waits while the test holds the area.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/short_string.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"

namespace qv::test {

// An area laid out for packing, and what it must look like once packed.
struct PackedArea {
  std::string area_id;             // as given to --pack: "JINBOX"
  std::vector<std::string> files;  // the area files, as the build names them
  std::string mark;                // the pack mark, as the build names it
  std::function<void(JobDir&)> lay_out;
  std::function<void(JobDir&)> expect_packed;
};

// A fault of the fault layer (QUORVEL_FAULTS), the console's last line of
// the pack it ends, and whether it comes after the pack's mark.
struct PackFault {
  const char* plan;
  std::string error;
  bool committed;
};

// Every entry of the directory with its bytes, "name:bytes".
std::vector<std::string> directory_snapshot(JobDir& job);

// Each fault ends the pack with 255 and its line; one before the mark
// leaves every file as it was; the next pack ends with the packed area.
void check_pack_faults(const PackedArea& area, const std::vector<PackFault>& faults);

// Kills a pack at each of its steps (as many as a fault-free pack makes).
// After each kill: when the mark is there, a dry run of `dry_config`
// refuses the area and changes nothing; when it is not, the area files are
// those of before or those of a pack that ran through. Then `after_kill`
// runs (it completes the pack its own way and checks the area). Both sides
// of the mark are met.
void check_pack_kills(const PackedArea& area, const std::string& dry_config,
                      const std::function<void(JobDir&, std::int64_t)>& after_kill);

// Starts the program on `config` in the job's directory, checks that it is
// still waiting after 0.4 s, calls `hold_then_release` (which lets the area
// go) and waits for the end: its exit code, and its console in `out`.
int run_waiting_for(JobDir& job, const std::string& config, const std::function<void()>& hold_then_release,
                    std::string& out);

// Opens the area INBOX of the job's directory in this process and packs it
// while a run of `config` waits for it: the run's exit code and console.
template <typename Base, typename Result>
int pack_while_a_run_waits(JobDir& job, const std::string& config, std::string& out) {
  Base base;
  std::string path = job.dir.file(made("INBOX"));
  for (char& c : path) c = c == '/' ? '\\' : c;
  if (!base.open_area(ShortString(path))) {
    ADD_FAILURE() << "the inbox does not open: status " << base.status();
    return -1;
  }
  return run_waiting_for(job, config, [&] {
    Result result;
    EXPECT_TRUE(base.pack(result)) << base.status();
  }, out);
}

}  // namespace qv::test
