// How moving every message out of a JAM inbox grows with the inbox: each
// deletion compacts the whole index, so the work per message rises with the
// number of messages left. Run by hand:
//   quorvel_tests --gtest_also_run_disabled_tests --gtest_filter='*JamScale*'
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "msgbase/jam/jam_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"

namespace qv {
namespace {

using JamPtr = std::unique_ptr<JamBase, MessageBaseDeleter>;

void set_text(MessageBase& base, const std::string& text) {
  base.seek_text(0);
  base.write_text(text.data(), static_cast<std::uint16_t>(text.size()));
  base.truncate_text();
}

void fill_inbox(const ShortString& path, int count) {
  JamPtr inbox(new JamBase());
  ASSERT_TRUE(inbox->create_area(path));
  inbox->set_area_class(kClassNetmail);
  for (int k = 1; k <= count; ++k) {
    ASSERT_TRUE(inbox->create_message());
    inbox->set_from_name("SENDER NAME");
    inbox->set_to_name("SYSOP");
    inbox->set_subject(ShortString("Subject ") + std::to_string(k));
    set_text(*inbox, "\x01MSGID: 2:5020/1 " + std::to_string(10000000 + k) +
                         "\r\x01PID: QV\rHello,\r\rthis is message " + std::to_string(k) +
                         " of the inbox, with a few lines of body text.\r\r--- \r"
                         " * Origin: somewhere (2:5020/1)\r\x01PATH: 5020/1\r");
    ASSERT_TRUE(inbox->write_message());
    inbox->close_message();
  }
}

// Reads, copies and deletes every message of the inbox; the seconds taken.
double move_all(const ShortString& inbox_path, const ShortString& dest_path, int count) {
  JamPtr inbox(new JamBase());
  JamPtr dest(new JamBase());
  EXPECT_TRUE(inbox->open_area(inbox_path));
  EXPECT_TRUE(dest->create_area(dest_path));
  inbox->set_area_class(kClassNetmail);
  dest->set_area_class(kClassNetmail);

  int moved = 0;
  const auto start = std::chrono::steady_clock::now();
  for (inbox->seek_from(1); inbox->has_current(); inbox->seek_next()) {
    if (!inbox->read_message()) break;
    // The addresses travel in the copied text. set_addresses is left out:
    // on the new, empty text it asks for a fresh MSGID serial, which waits
    // for the clock's next hundredth and would swamp the figures.
    ShortString text;
    if (!dest->create_message()) break;
    inbox->get_from_name(text);
    dest->set_from_name(text);
    inbox->get_to_name(text);
    dest->set_to_name(text);
    inbox->get_subject(text);
    dest->set_subject(text);
    MsgDateTime date;
    inbox->get_date_written(date);
    dest->set_date_written(date);
    inbox->get_date_arrived(date);
    dest->set_date_arrived(date);
    for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
      dest->set_attribute(code, inbox->has_attribute(code));
    }
    Stream* from = inbox->text_stream();
    Stream* to = dest->text_stream();
    from->seek(0);
    to->seek(0);
    to->copy_from(*from, from->size());
    to->truncate();
    if (!dest->write_message()) break;
    dest->close_message();
    inbox->close_message();
    if (!inbox->delete_message()) break;
    ++moved;
  }
  const auto stop = std::chrono::steady_clock::now();
  EXPECT_EQ(moved, count);
  EXPECT_EQ(inbox->message_count(), 0);
  EXPECT_EQ(dest->message_count(), count);
  return std::chrono::duration<double>(stop - start).count();
}

TEST(DISABLED_JamScale, MoveAll) {
  platform::set_env(nullptr);
  char pattern[] = "/tmp/qv_jamscale_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  double seconds[2] = {0, 0};
  const int counts[2] = {2000, 20000};
  for (int i = 0; i < 2; ++i) {
    const ShortString inbox(dir + "/IN" + std::to_string(counts[i]));
    const ShortString dest(dir + "/OUT" + std::to_string(counts[i]));
    fill_inbox(inbox, counts[i]);
    seconds[i] = move_all(inbox, dest, counts[i]);
    std::printf("JamScale: moved %d messages in %.3f s (%.1f us per message)\n", counts[i],
                seconds[i], seconds[i] * 1e6 / counts[i]);
  }
  std::printf("JamScale: 20000 / 2000 time ratio %.1f (proportional: 10)\n",
              seconds[1] / seconds[0]);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
