/*
 * Retries opens that another program holds up and adds the time spent to one shared counter.
 * open_waiting runs its own retry loop, while mark_busy leaves the waiting to lock_first_byte.
 * Both report through note_wait, and take_busy_wait_ms hands over the sum and resets it.
 */
#include "msgbase/busy_wait.h"

#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRetryStep = std::chrono::milliseconds(100);
// A lock taken at the first try still costs a moment: only longer counts as
// a wait.
constexpr auto kNoticeable = std::chrono::milliseconds(50);

std::int64_t g_waited_ms = 0;

void note_wait(Clock::time_point since) {
  const auto waited = Clock::now() - since;
  if (waited >= kNoticeable) {
    g_waited_ms += std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  }
}

}  // namespace

StreamPtr open_waiting(const ShortString& path, std::int32_t mode) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::seconds(platform::busy_wait_seconds(kBusyWaitSeconds));
  for (;;) {
    platform::clear_system_error();
    StreamPtr file = new_file_stream(path, mode);
    // Success, a null stream and errors other than a sharing conflict end the loop at once. The
    // error is cleared before each try, so an older one cannot cause a retry.
    if (!file || file->status == 0 || !platform::sharing_conflict(platform::last_system_error())) {
      note_wait(start);
      return file;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      note_wait(start);
      return file;
    }
    file.reset();
    // The sleep is cut to the time left: with 30 ms to go it asks for 30 ms, then one last open is
    // tried.
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryStep, deadline - now));
  }
}

bool mark_busy(Stream& main_file) {
  auto* file = dynamic_cast<FileStream*>(&main_file);
  if (file == nullptr) return true;
  const Clock::time_point start = Clock::now();
  const bool marked = file->file().lock_first_byte(kBusyWaitSeconds);
  note_wait(start);
  return marked;
}

std::int64_t take_busy_wait_ms() {
  const std::int64_t waited = g_waited_ms;
  g_waited_ms = 0;
  return waited;
}

}  // namespace qv
