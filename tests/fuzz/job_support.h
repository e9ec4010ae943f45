// The whole job on a damaged inbox, for the job fuzz targets
// (fuzz_job_jam, fuzz_job_squish, fuzz_job_msgdir) and the seed generator.
//
// Input: byte 0 chooses the configuration, the rest is the inbox in the
// container of its format (tests/fuzz/fuzz_support.h). The configuration
// always scans the inbox with PRIORITY FROM TO FILTER and the rules
//   TO SYSOP,<first>   TO SOMEBODY ELSE,<second>
// and, by the bits of byte 0:
//   0x01 MOVE YES
//   0x02 SKIP_DAMAGED YES
//   0x04 USELASTREAD YES, USERNUMBER 1 plus the low 10 bits of the
//        container's user number
//   0x08 FROM POINT SEVEN,KILL
//   0x10 UNSENT YES and DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL YES
//   0x20 FILTER NOT PRIVATE OR PRIVATE,<third> (every message left is picked)
//   0xC0 which of the three new destinations (a JAM, a Squish and a *.MSG
//        area, all in memory) is first, second and third: rotated by 0 to 2
//        places (3 counts as 0)
// The run goes through scan_area as the program runs it, with a log that
// counts its entries instead of writing them; a fatal end comes back as an
// exception from the log's error operation, so that the next input runs in
// the same process.
//
// Afterwards: every destination that was made opens and every message in
// it reads, as many as the run logged copies; every message of the inbox
// that read before the run (known by sender, recipient and subject; in a
// JAM inbox, where a damaged index may list one message several times,
// each such message once) is still in the inbox or in a destination,
// unless the KILL rule took it; a
// fatal end is one the input explains (the inbox does not open or, without
// SKIP_DAMAGED, a message of it does not read; a copy the destination's
// format refuses), never a destination or a stored position that cannot be
// opened. A broken promise aborts (fuzz::require).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::fuzz {

struct JobOutcome {
  int copies = 0;      // '+' entries
  int deletes = 0;     // '-' entries
  int unreadable = 0;  // "Cannot read message" entries
  bool fatal = false;
};

// kind: 'J', 'S' or 'M', the format of the inbox.
JobOutcome run_job(char kind, const std::uint8_t* data, std::size_t size);

// The run writes its progress lines to the console: standard output goes to
// the null device (libFuzzer reports on standard error).
void quiet_console();

}  // namespace qv::fuzz
