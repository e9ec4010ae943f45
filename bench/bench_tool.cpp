// The benchmark's helper.
//
//   quorvel_bench make AREAID N     writes N netmails to the sysop into a new
//                                   area, through the program's own writer
//   quorvel_bench make-big AREAID BYTES [lines|kludges]
//                                   writes one netmail of about BYTES bytes:
//                                   body lines of 70 characters, or (kludges)
//                                   nothing but 3-byte control lines
//   quorvel_bench measure CMD ...   runs CMD (its output discarded) and
//                                   prints "seconds=S maxrss_kib=K exit=E"
//
// The messages look like what a node receives: MSGID, PID and the address
// lines, a body of a few hundred bytes, a Via line; senders, addresses,
// subjects and body sizes vary, every message is to "Sysop". The texts are
// the same for the same N, so every run of the benchmark sorts the same mail.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/fido_address.h"
#include "platform/platform.h"
#include "support/error_report.h"

using namespace qv;

namespace {

struct Sender {
  const char* name;
  FidoAddress address;
};

const Sender kSenders[] = {
    {"John Doe", {2, 5020, 100, 0}},   {"Anna Smith", {2, 5030, 55, 0}},
    {"Mike Jones", {2, 5030, 55, 3}},  {"Bob Brown", {2, 463, 68, 0}},
    {"Kate Wilson", {1, 261, 38, 0}},  {"Ivan Petrov", {2, 5020, 1042, 12}},
    {"AreaFix", {2, 5020, 1, 0}},      {"Peter Meyer", {2, 240, 2188, 0}},
    {"Olga Sidorova", {2, 5054, 9, 0}}, {"Ed Gomez", {4, 80, 1, 0}},
};

const char* const kSubjects[] = {"Hello", "Re: link request", "Nodelist update", "Re: Re: your files",
                                 "Meeting on Friday", "Test", "Segment for 5020", "Re: areas"};

const char* const kLines[] = {
    "Hello Sysop,",
    "",
    "thank you for the link, the mail arrives fine now.",
    "Could you add the new file echo to my node as well?",
    "The poll schedule stays as it was, every two hours at night.",
    "I have attached the segment for this week.",
    "Regards, and a good week to you.",
    "--- GoldED+/LNX 1.1.5",
    " * Origin: A quiet node somewhere (2:5020/100)",
};

std::string hex8(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::string text_of(std::uint32_t i, const Sender& from, const FidoAddress& to) {
  std::string t;
  t += "\x01MSGID: " + format_address(from.address).str() + " " + hex8(0x6a000000u + i) + "\r";
  t += "\x01PID: GoldED+/LNX 1.1.5\r";
  t += "\x01INTL " + format_address_3d(to).str() + " " + format_address_3d(from.address).str() + "\r";
  if (from.address.point != 0) t += "\x01" "FMPT " + std::to_string(from.address.point) + "\r";
  if (to.point != 0) t += "\x01TOPT " + std::to_string(to.point) + "\r";
  const std::size_t lines = 3 + i % 12;
  for (std::size_t k = 0; k < lines; ++k) {
    t += kLines[(i + k) % (sizeof kLines / sizeof kLines[0])];
    t += "\r";
  }
  t += "\x01Via 2:5020/1 @20261224.120000.UTC hpt 1.9\r";
  return t;
}

int make(const char* area_id, long count) {
  MessageBasePtr base;
  if (!open_or_create_message_base(area_id, base)) {
    std::fprintf(stderr, "cannot create %s\n", area_id);
    return 1;
  }
  base->set_area_class(kClassNetmail);
  for (long n = 0; n < count; ++n) {
    const auto i = static_cast<std::uint32_t>(n);
    const Sender& from = kSenders[i % (sizeof kSenders / sizeof kSenders[0])];
    const FidoAddress to = i % 7 == 3 ? FidoAddress{2, 5020, 1, 7} : FidoAddress{2, 5020, 1, 0};
    if (!base->create_message()) {
      std::fprintf(stderr, "cannot create message %ld in %s\n", n + 1, area_id);
      return 1;
    }
    // The text carries the MSGID and the address lines; the address setters
    // find them there and fill the header fields of formats that have any.
    const std::string text = text_of(i, from, to);
    base->seek_text(0);
    base->write_text(text.data(), static_cast<std::uint16_t>(text.size()));
    base->truncate_text();
    base->set_addresses(from.address, to, false);
    base->set_from_name(from.name);
    base->set_to_name("Sysop");
    base->set_subject(kSubjects[i % (sizeof kSubjects / sizeof kSubjects[0])]);
    MsgDateTime date;
    date.year = 2026;
    date.month = 12;
    date.day = static_cast<std::uint16_t>(1 + i % 24);
    date.hour = static_cast<std::uint16_t>(i % 24);
    date.minute = static_cast<std::uint16_t>(i % 60);
    date.second = static_cast<std::uint16_t>(2 * (i % 30));
    base->set_date_written(date);
    base->set_date_arrived(date);
    base->set_attribute(kAttrPrivate, true);
    base->set_attribute(kAttrSent, i % 5 != 0);
    if (!base->write_message()) {
      std::fprintf(stderr, "cannot write message %ld in %s\n", n + 1, area_id);
      return 1;
    }
    base->close_message();
  }
  close_message_base(base);
  return 0;
}

// One message of about `bytes` bytes, to the sysop: the address lines and
// then either body lines or 3-byte control lines up to the size.
int make_big(const char* area_id, long bytes, bool kludges) {
  MessageBasePtr base;
  if (!open_or_create_message_base(area_id, base)) {
    std::fprintf(stderr, "cannot create %s\n", area_id);
    return 1;
  }
  base->set_area_class(kClassNetmail);
  if (!base->create_message()) {
    std::fprintf(stderr, "cannot create a message in %s\n", area_id);
    return 1;
  }
  const FidoAddress from{2, 5020, 100, 0};
  const FidoAddress to{2, 5020, 1, 0};
  std::string text = "\x01MSGID: 2:5020/100 6a000001\r\x01INTL 2:5020/1 2:5020/100\r";
  const std::string line =
      "The quick brown fox jumps over the lazy dog, again and again and again.\r";
  for (std::size_t k = 0; text.size() < static_cast<std::size_t>(bytes); ++k) {
    if (kludges) {
      text += '\x01';
      text += static_cast<char>('A' + k % 26);
      text += '\r';
    } else {
      text += line;
    }
  }
  base->seek_text(0);
  for (std::size_t at = 0; at < text.size(); at += 0xF000) {
    const std::size_t n = std::min<std::size_t>(0xF000, text.size() - at);
    base->write_text(text.data() + at, static_cast<std::uint16_t>(n));
  }
  base->truncate_text();
  base->set_addresses(from, to, false);
  base->set_from_name("John Doe");
  base->set_to_name("Sysop");
  base->set_subject("A long one");
  base->set_attribute(kAttrPrivate, true);
  if (!base->write_message()) {
    std::fprintf(stderr, "cannot write the message in %s\n", area_id);
    return 1;
  }
  base->close_message();
  close_message_base(base);
  return 0;
}

int measure(char** command) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    // What the command prints is not part of the figures.
    if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
    ::execvp(command[0], command);
    std::perror(command[0]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("seconds=%.4f maxrss_kib=%ld exit=%d\n", seconds, usage.ru_maxrss, code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 4) {
    platform::set_arguments(argc, argv);
    install_error_report();
    return make(argv[2], std::strtol(argv[3], nullptr, 10));
  }
  if (command == "make-big" && (argc == 4 || argc == 5)) {
    platform::set_arguments(argc, argv);
    install_error_report();
    const bool kludges = argc == 5 && std::string(argv[4]) == "kludges";
    return make_big(argv[2], std::strtol(argv[3], nullptr, 10), kludges);
  }
  if (command == "measure" && argc >= 3) return measure(argv + 2);
  std::fprintf(stderr,
               "usage: quorvel_bench make AREAID N | make-big AREAID BYTES [lines|kludges] |"
               " measure COMMAND...\n");
  return 2;
}
