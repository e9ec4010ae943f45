// Writes the seed corpora of the fuzz targets.
//
//   quorvel_fuzz_corpus SOURCE_DIR CORPUS_DIR
//
// Area seeds are small JAM, Squish and *.MSG areas written through the
// program's own message-base code into files in memory, packed into the
// fuzz container
// (tests/fuzz/fuzz_support.h) and checked by reading them back the way the
// fuzz targets do. Configuration seeds are the example configurations of the
// source tree plus one file that uses every keyword; address and date seeds
// are the texts the parsers know. The job seeds are the area seeds behind a
// configuration byte. Only files named seed-* are replaced, so
// inputs kept from earlier findings stay in the corpus.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/job_support.h"

namespace fs = std::filesystem;
using namespace qv;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quorvel_fuzz_corpus: %s\n", what.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path.string());
}

// A fresh seed directory: earlier seed-* files go, everything else stays.
fs::path seed_dir(const fs::path& corpus, const std::string& target) {
  fs::path dir = corpus / target;
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("seed-", 0) == 0) fs::remove(entry.path());
  }
  return dir;
}

struct Message {
  const char* from;
  const char* to;
  const char* subject;
  FidoAddress orig;
  FidoAddress dest;
  std::uint32_t attributes;
  std::string text;
};

std::vector<Message> sample_messages() {
  const std::string long_line(300, 'x');
  return {
      {"Ivan Petrov", "Sysop", "Hello", {2, 5020, 100, 0}, {2, 5020, 1, 5},
       kAttrPrivate | kAttrLocal,
       "\x01MSGID: 2:5020/100 12345678\r\x01PID: QV\r\x01INTL 2:5020/1 2:5020/100\r"
       "\x01TOPT 5\r\x01" "FLAGS PVT\rHello there\r\rSEEN-BY: 5020/1\r"
       "\x01PATH: 5020/1\r\x01Via 2:5020/1 @20020213\r"},
      {"Point Seven", "Somebody Else", "Re: files", {1, 123, 456, 7}, {1, 123, 1, 0},
       kAttrFileAttached | kAttrKillSent,
       "\x01MSGID: 1:123/456.7@fidonet 0badcafe\r\n\x01" "FMPT 7\r\n\x01REPLY: 1:123/1 1\r\n"
       "\x01" "CHRS: CP866 2\r\nbody with LF\r\n" + long_line + "\r\n * Origin: here (1:123/456.7)\r"},
      {"", "", "", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, ""},
  };
}

struct AreaPlan {
  std::vector<int> messages;   // indexes into sample_messages()
  std::vector<int> deletions;  // message numbers to delete afterwards
  std::int32_t user = 0;       // user whose last-read record is set
  std::int32_t lastread = 0;   // 0: none set
};

// Writes the area through the message-base code into the files in memory,
// with a relative area path so that no other name ends up in the files.
void write_area(const std::string& area_id, const AreaPlan& plan) {
  fuzz::memory_files().clear();
  MessageBasePtr base;
  if (!open_or_create_message_base(area_id, base)) fail("cannot create " + area_id);
  base->set_area_class(kClassNetmail);
  const std::vector<Message> samples = sample_messages();
  for (int index : plan.messages) {
    const Message& m = samples[index];
    if (!base->create_message()) fail("cannot create a message in " + area_id);
    base->set_addresses(m.orig, m.dest, true);
    base->set_from_name(m.from);
    base->set_to_name(m.to);
    base->set_subject(m.subject);
    MsgDateTime written{12, 5, 30, 0, 13, 2, 2002};
    MsgDateTime arrived{12, 6, 0, 0, 13, 2, 2002};
    base->set_date_written(written);
    base->set_date_arrived(arrived);
    for (int bit = 0; bit < kAttributeCodeCount; ++bit) {
      base->set_attribute(1u << bit, (m.attributes >> bit) & 1u);
    }
    base->seek_text(0);
    base->write_text(m.text.data(), static_cast<std::uint16_t>(m.text.size()));
    base->truncate_text();
    if (!base->write_message()) fail("cannot store a message in " + area_id);
    base->close_message();
  }
  for (int number : plan.deletions) {
    // As the scan does: the message is read and closed before it goes.
    base->seek_from(number);
    if (base->current_number() != number || !base->read_message()) {
      fail("cannot read message " + std::to_string(number) + " of " + area_id);
    }
    base->close_message();
    if (!base->delete_message()) {
      fail("cannot delete message " + std::to_string(number) + " of " + area_id);
    }
  }
  if (plan.lastread != 0) base->set_lastread(plan.user, plan.lastread);
  close_message_base(base);
}

// Reads the seed back as its fuzz target will and insists on every message.
void verify(const std::string& kind, const std::string& packed, const fuzz::AreaImage& image,
            int expected, const std::string& what) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(packed.data());
  fuzz::AreaImage back = kind == "M" ? fuzz::unpack_msgdir(data, packed.size())
                                     : fuzz::unpack_fixed(data, packed.size(),
                                                          kind == "J" ? fuzz::jam_file_names()
                                                                      : fuzz::squish_file_names());
  if (back.user != image.user || back.files.size() != image.files.size()) {
    fail(what + ": the container does not give the area back");
  }
  for (std::size_t i = 0; i < back.files.size(); ++i) {
    if (back.files[i].name != image.files[i].name || back.files[i].bytes != image.files[i].bytes ||
        back.files[i].present != image.files[i].present) {
      fail(what + ": the container does not give " + image.files[i].name + " back");
    }
  }
  fuzz::lay_out(kind[0], back);
  MessageBasePtr base;
  if (!open_message_base(ShortString(fuzz::area_id(kind[0])), base)) {
    fail(what + ": the seed area does not open");
  }
  fuzz::WalkCounts counts = fuzz::walk_area(*base, back.user, packed.size());
  close_message_base(base);
  if (counts.read != expected || counts.kludges_read != expected) {
    fail(what + ": " + std::to_string(counts.read) + " messages read back, " +
         std::to_string(expected) + " expected");
  }
}

// The area seeds of each format, packed, by name: the inboxes of the job
// seeds.
std::vector<std::pair<std::string, std::string>> g_area_seeds;

void add_area_seed(const fs::path& out_dir, const std::string& kind, const std::string& seed,
                   const AreaPlan& plan, const std::vector<std::string>& extra_msgdir_files = {}) {
  std::string area_id = kind + "AREA";
  write_area(area_id, plan);
  MemoryFiles& files = fuzz::memory_files();
  fuzz::AreaImage image;
  image.user = plan.lastread != 0 ? plan.user : 0;
  if (kind == "M") {
    for (const std::string& name : files.names("AREA")) {
      fuzz::AreaFile f;
      f.name = name;
      if (!files.get("AREA\\" + name, f.bytes)) fail("cannot read back " + name);
      image.files.push_back(f);
    }
    std::sort(image.files.begin(), image.files.end(),
              [](const fuzz::AreaFile& a, const fuzz::AreaFile& b) { return a.name < b.name; });
    // Copies of the first message under names the scan must pass over.
    for (const std::string& name : extra_msgdir_files) {
      if (image.files.empty()) fail("no message to copy for " + name);
      image.files.push_back({name, image.files.front().bytes, true});
    }
  } else {
    for (const std::string& name :
         kind == "J" ? fuzz::jam_file_names() : fuzz::squish_file_names()) {
      fuzz::AreaFile f;
      f.name = name;
      f.present = files.get(name, f.bytes);
      image.files.push_back(f);
    }
  }
  if (kind == "J" && image.files[0].bytes.size() >= 8) {
    // The creation date is the clock's; a fixed one keeps regenerated seeds
    // byte for byte the same (2002-02-13 12:00:00).
    const std::uint32_t created = 1013601600;
    for (int i = 0; i < 4; ++i) image.files[0].bytes[4 + i] = static_cast<char>(created >> (8 * i));
  }

  std::string packed = kind == "M" ? fuzz::pack_msgdir(image) : fuzz::pack_fixed(image);
  int expected = static_cast<int>(plan.messages.size() - plan.deletions.size());
  verify(kind, packed, image, expected, out_dir.filename().string() + "/seed-" + seed);
  write_file(out_dir / ("seed-" + seed), packed);
  g_area_seeds.emplace_back(seed, packed);
}

// Each area seed under a few configurations (tests/fuzz/job_support.h):
// copying; moving; moving past damaged messages from the stored position
// with every message picked; killing and keeping local unsent mail into
// rotated destinations. Each runs through the job once; the first two must
// copy something where the area holds messages.
void job_seeds(const fs::path& corpus, const std::string& target, const std::string& kind) {
  fs::path out = seed_dir(corpus, target);
  fuzz::quiet_console();
  const std::uint8_t choices[] = {0x00, 0x01, 0x27, 0x9E};
  for (const auto& [name, packed] : g_area_seeds) {
    for (std::uint8_t choice : choices) {
      const std::string input = std::string(1, static_cast<char>(choice)) + packed;
      fuzz::JobOutcome outcome = fuzz::run_job(
          kind[0], reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      if (outcome.fatal || (name != "empty" && choice <= 0x01 && outcome.copies == 0)) {
        fail(target + "/" + name + ": the job did not copy its messages");
      }
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", choice);
      write_file(out / ("seed-" + name + "-" + hex), input);
    }
  }
}

void area_seeds(const fs::path& corpus, const std::string& target, const std::string& kind) {
  g_area_seeds.clear();
  fs::path out = seed_dir(corpus, target);
  add_area_seed(out, kind, "empty", AreaPlan{});
  add_area_seed(out, kind, "one", {{0}, {}});
  add_area_seed(out, kind, "three", {{0, 1, 2}, {}});
  add_area_seed(out, kind, "deleted", {{0, 1, 2}, {2}});
  add_area_seed(out, kind, "lastread", {{0, 1}, {}, 3, 2});
  if (kind == "M") add_area_seed(out, kind, "unlisted", {{0, 1}, {}}, {"NOTES.MSG", "65000.MSG"});
}

void config_seeds(const fs::path& source, const fs::path& corpus) {
  fs::path out = seed_dir(corpus, "fuzz_config");
  std::vector<fs::path> fixtures;
  for (const auto& entry : fs::directory_iterator(source / "examples" / "configs")) {
    if (entry.path().extension() == ".cfg") fixtures.push_back(entry.path());
  }
  fixtures.push_back(source / "examples" / "demo.cfg");
  for (const fs::path& p : fixtures) write_file(out / ("seed-" + p.filename().string()), read_file(p));
  write_file(out / "seed-every-keyword",
             "; every keyword once\r\n"
             "netmail Jc:\\fido\\netmail\r\n"
             "NETMAIL\tM C:\\FIDO\\MSG ; comment\r\n"
             "TO Sysop,MC:\\FIDO\\SYSOP\n"
             "FROM Robot,KILL\n"
             "TOADDR 2:5020/7.3@fidonet,SC:\\FIDO\\POINT\n"
             "FROMADDR 5020/7 , JC:\\FIDO\\FROM\n"
             "MOVE yes\n"
             "NOT_TOUCH Ivan Petrov\n"
             "USELASTREAD YES\n"
             "USERNUMBER $1F\n"
             "PRIORITY TO FROM TOADDR FROMADDR NOT_TOUCH EXTRA\n"
             "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL YES\n"
             "UNSENT no\n"
             "LOG C:\\FIDO\\QV.LOG\r"
             "FILTER TONAME=*robot* AND NOT PRIVATE,KILL\n"
             "DUPEFILE C:\\FIDO\\QV.DUP 20000\n"
             " NETMAIL ignored\n"
             "TO\n");
  write_file(out / "seed-filters",
             "PRIORITY FILTER\n"
             "FILTER (TONAME=S?SOP OR FROMNAME=\"A, B\") AND NOT (CRASH=TRUE OR HOLD=FALSE),MOUT\n"
             "FILTER SUBJECT|areafix OR TEXT|\"x y\" OR KLUDGES|PID,KILL\n"
             "FILTER TOADDR=2:5020/*.* AND FROMADDR=*:*/1,SOUT\n"
             "FILTER ((((PRIVATE)))) AND LOCAL AND SENT OR ISRECEIPT,JOUT\n"
             "FILTER NOT NOT NOT ORPHAN,MX\n"
             "FILTER TONAME SYSOP,MBAD\n"
             "FILTER SUBJECT=\"open,MBAD\n"
             "FILTER PRIVATE\n");
}

void address_date_seeds(const fs::path& corpus) {
  fs::path out = seed_dir(corpus, "fuzz_address_date");
  const char* texts[] = {"2:5020/7.3@fidonet", "2:5020/7", "/7",        ".3",
                         "2:5020",             "5020/7",   "7.3",       "2:5020//7",
                         "01 Jan 86  02:34:56", "01 Jan 86 02:34:56",    "Wed 13 Feb 02 12:05",
                         "13-02-02 12:05:30",  "31 Dec 70  23:59:59"};
  int n = 0;
  for (const char* text : texts) write_file(out / ("seed-" + std::to_string(++n)), text);
}

// Texts for fuzz_text_lines: the changes to make (byte 0), two positions
// to read from, then the text.
void text_lines_seeds(const fs::path& corpus) {
  fs::path out = seed_dir(corpus, "fuzz_text_lines");
  const std::string texts[] = {
      "\x01MSGID: 2:5020/7 1a2b3c4d\r\x01INTL 2:5020/1 2:5020/7\r\x01" "FMPT 3\rHello\r\x01Via x\r",
      std::string("\x01INTL 1:1/1 2:2/2\0\x01TOPT 3\0\0Body\0\x01MSGID: 5:5/5 z", 45),
      "Body first\r\x01MSGID: 1:1/1 a\r\n\nBody\r\x01INTL 7:7/7 8:8/8\r",
      "\r\n\r\x01\r\x01\r\n",
      std::string(64, '\0') + "\x01PID: x\r\n",
      "\x01" + std::string(300, 'y') + "\x01INTL 9:9/9 9:9/9\rBody\r",
  };
  int n = 0;
  for (const std::string& text : texts) {
    const char changes = static_cast<char>(n % 2 == 0 ? 0x0F : 0x05);
    std::string input = std::string(1, changes) + std::string("\x07\x00\x20\x00", 4) + text;
    write_file(out / ("seed-" + std::to_string(++n)), input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: quorvel_fuzz_corpus SOURCE_DIR CORPUS_DIR");
  fs::path source = fs::absolute(argv[1]);
  fs::path corpus = fs::absolute(argv[2]);
  // The areas are written in memory under relative paths, which the files
  // in memory take from their root: the working directory is the root, so
  // that the full paths the formats make of them lead there too.
  fs::current_path("/");
  config_seeds(source, corpus);
  address_date_seeds(corpus);
  text_lines_seeds(corpus);
  area_seeds(corpus, "fuzz_msgdir", "M");
  job_seeds(corpus, "fuzz_job_msgdir", "M");
  area_seeds(corpus, "fuzz_squish", "S");
  job_seeds(corpus, "fuzz_job_squish", "S");
  area_seeds(corpus, "fuzz_jam", "J");
  area_seeds(corpus, "fuzz_jam_pack", "J");
  area_seeds(corpus, "fuzz_squish_pack", "S");
  job_seeds(corpus, "fuzz_job_jam", "J");
  return 0;
}
