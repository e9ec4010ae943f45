// Message text as lines and the control lines inside it, read and changed
// through a LineReader over a memory stream.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/fido_address.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

// Makes control bytes readable in failure messages: an A with CR and LF becomes A<CR><LF>.
// Comparisons pass both sides through it, so they still see each CR, LF and zero.
std::string show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 1) {
      out += "<SOH>";
    } else if (c == 13) {
      out += "<CR>";
    } else if (c == 10) {
      out += "<LF>";
    } else if (c == 0) {
      out += "<0>";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string str(const ShortString& s) { return s.str(); }

// Parts outside 16 bits wrap around, as 40000 becomes -25536.
FidoAddress addr(int zone, int net, int node, int point) {
  FidoAddress a;
  a.zone = static_cast<std::int16_t>(zone);
  a.net = static_cast<std::int16_t>(net);
  a.node = static_cast<std::int16_t>(node);
  a.point = static_cast<std::int16_t>(point);
  return a;
}

// Eight lower-case hexadecimal digits; capitals are refused.
bool is_serial(const std::string& word) {
  return word.size() == 8 && std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A control line of `length` bytes (SOH included) whose bytes from index
// `cut` on are `tail`: a reader that does not skip an over-long line whole
// would see the tail as a line of its own.
std::string long_line_with_tail(std::size_t cut, const std::string& tail) {
  // The SOH takes index 0, so cut - 1 filler bytes put the first byte of tail exactly at index
  // cut. With a cut of 254, one SOH and 253 times y come first.
  return "\x01" + std::string(cut - 1, 'y') + tail;
}

// One memory stream and one reader serve a whole test, and text() swaps the contents beneath them.
// Anything the reader remembers about the previous case would therefore spoil the next one.
class TextLinesTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_env(nullptr);
    stream_ = new_memory_stream(0);
    // The reader works on the stream but doesn't own it; stream_ keeps it alive.
    reader_ = MessageBasePtr(new LineReader(stream_.get()));
  }

  // Replaces the text by bytes and puts the position at 0.
  MessageBase& text(const std::string& bytes) {
    // truncate cuts at the position, so the seek to 0 has to come first to empty the stream.
    stream_->seek(0);
    stream_->truncate();
    // write takes a 16-bit count, so longer texts go in by pieces of at most 65535 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += 0xFFFF) {
      auto n = static_cast<std::uint16_t>(std::min<std::size_t>(0xFFFF, bytes.size() - at));
      stream_->write(bytes.data() + at, n);
    }
    stream_->seek(0);
    return *reader_;
  }

  // Puts the position back at the end, so a test may look at the text between two operations
  // without disturbing the second.
  std::string contents() {
    std::int32_t keep = stream_->position();
    std::string out(static_cast<std::size_t>(stream_->size()), '\0');
    stream_->seek(0);
    for (std::size_t at = 0; at < out.size(); at += 0xFFFF) {
      auto n = static_cast<std::uint16_t>(std::min<std::size_t>(0xFFFF, out.size() - at));
      stream_->read(out.data() + at, n);
    }
    stream_->seek(keep);
    return out;
  }

  // Every line up to the end, read with read_line_buffer and the capacity.
  std::vector<std::string> lines(MessageBase& base, std::int16_t capacity) {
    std::vector<std::string> out;
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    // The limit of 100 lines ends the loop even if a reader stops moving forward.
    while (!base.text_at_end() && out.size() < 100) {
      base.read_line_buffer(buffer.data(), capacity);
      // The buffer is taken up to its terminating zero. No line is cut short by this, because a
      // zero in the text ends the line anyway.
      out.emplace_back(buffer.data());
    }
    return out;
  }

  // Declared before reader_ and so destroyed after it: the reader never outlives the stream it
  // points to.
  StreamPtr stream_;
  MessageBasePtr reader_;
};

// ---------------------------------------------------------------- lines

TEST_F(TextLinesTest, LinesEndAtCrOrZeroAndSwallowOneLf) {
  // These put line ends around byte 1024, where the reader goes on to its next piece. 1023 letters
  // and a CR fill a piece, so the LF that belongs to the CR is the first byte of the next piece
  // and must still be swallowed.
  const std::string x1023(1023, 'x'), x1024(1024, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Texts with a zero inside need the explicit length; without it the string would end at that
  // zero. At most one LF goes with each line end, so in A CR LF LF B the second LF becomes the
  // first character of the next line.
  const Case cases[] = {
      {"CR LF then CR", "A\r\nB\r", {"A", "B"}},
      {"last line without CR", "A\rB", {"A", "B"}},
      {"zero ends a line", std::string("A\0B\r", 4), {"A", "B"}},
      {"zero LF", std::string("A\0\nB\r", 5), {"A", "B"}},
      {"empty line between", "A\r\r\nB\r", {"A", "", "B"}},
      {"only one LF is swallowed", "A\r\n\nB\r", {"A", "\nB"}},
      {"LF alone ends nothing", "A\nB\r", {"A\nB"}},
      {"empty text", "", {}},
      {"CR is byte 1024, LF starts the next piece", x1023 + "\r\nB\r", {x1023, "B"}},
      {"zero is byte 1024", x1023 + std::string("\0\nB", 3), {x1023, "B"}},
      {"CR is byte 1025", x1024 + "\r\nB\r", {x1024, "B"}},
      {"CR LF are the last bytes of a piece", std::string(1022, 'x') + "\r\nB", {std::string(1022, 'x'), "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBase& base = text(c.bytes);
    // 2048 is more than the longest line here, 1024 letters, so no line is cut.
    EXPECT_EQ(lines(base, 2048), c.lines);
    EXPECT_EQ(base.text_position(), static_cast<std::int32_t>(c.bytes.size()));

    // At the end: an empty line, and the position stays.
    ShortString line("junk");
    // The old value junk must go: at the end read_line clears the line and does not leave it as it
    // was.
    base.read_line(line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(base.text_position(), static_cast<std::int32_t>(c.bytes.size()));
  }
}

// A with CR LF takes bytes 0 to 2, so the next line starts at 3. B has only a CR and ends at 5. C
// has no line end at all and stops at the size, 6.
TEST_F(TextLinesTest, PositionsAfterEachLine) {
  MessageBase& base = text("A\r\nB\rC");
  ShortString line;
  base.read_line(line);
  EXPECT_EQ(base.text_position(), 3);
  base.read_line(line);
  EXPECT_EQ(base.text_position(), 5);
  base.read_line(line);
  EXPECT_EQ(line, "C");
  EXPECT_TRUE(base.text_at_end());
}

TEST_F(TextLinesTest, LongLineIsCutAndItsRestSkipped) {
  MessageBase& base = text(std::string(300, 'a') + "\rNEXT\r");
  ShortString line;
  base.read_line(line);
  // A ShortString holds at most 255 characters. The other 45 are passed over together with the CR,
  // so the next read starts at NEXT and not within the long line.
  EXPECT_EQ(line, ShortString(255, 'a'));
  base.read_line(line);
  EXPECT_EQ(line, "NEXT");

  // A small buffer of exactly its capacity (a sanitizer build sees an overrun).
  struct Case {
    std::int16_t capacity;
    std::string first;
  };
  // The capacity counts the terminating zero: 10 leaves nine characters, 2 leaves one and 1 leaves
  // only the zero.
  const Case cases[] = {{10, std::string(9, 'a')}, {1, ""}, {2, "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    text(std::string(300, 'a') + "\r\nNEXT\r");
    std::vector<char> buffer(static_cast<std::size_t>(c.capacity), '#');
    base.read_line_buffer(buffer.data(), c.capacity);
    EXPECT_EQ(std::string(buffer.data()), c.first);
    // 300 letters, CR and LF: even a buffer that keeps nothing moves the position over the whole
    // line.
    EXPECT_EQ(base.text_position(), 302);
  }
}

TEST_F(TextLinesTest, WritingALineOverwritesWithoutCutting) {
  MessageBase& base = text("AAAAAA\rB\r");
  // xy and its CR replace the first three letters; the other three stay and now form a line of
  // their own. Writing never shifts the text behind it.
  base.write_line("xy");
  EXPECT_EQ(base.text_position(), 3);
  EXPECT_EQ(show(contents()), show("xy\rAAA\rB\r"));

  base.seek_text(base.text_size());
  base.write_line("");
  std::string big(300, 'z');
  // Takes a zero-terminated string and not a ShortString, so all 300 characters are written.
  base.write_line_buffer(big.c_str());
  EXPECT_EQ(show(contents()), show("xy\rAAA\rB\r\r" + big + "\r"));
  EXPECT_TRUE(base.text_at_end());
}

// Reads that give nothing before the size is reached (a failing file) must
// not keep the reader on the same spot for ever.
class DeadStream : public Stream {
 public:
  // Gives no bytes whatever the position, while seek and position work as usual.
  std::uint16_t read(void*, std::uint16_t) override { return 0; }
  void seek(std::int32_t p) override { position_ = p; }
  std::int32_t position() override { return position_; }
  // Not 0, so the reader starts before the end and has to deal with the empty read itself.
  std::int32_t size() override { return 40; }

 private:
  std::int32_t position_ = 0;
};

TEST_F(TextLinesTest, UnreadableTextEndsTheLine) {
  DeadStream dead;
  LineReader reader(&dead);
  ShortString line("junk");
  // The empty read counts as the end of the text: the line comes back empty and the position goes
  // to the size, which stops loops that wait for text_at_end.
  reader.read_line(line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(reader.text_at_end());
  EXPECT_FALSE(reader.get_kludge("\x01MSGID:", line));
  FidoAddress a = addr(1, 2, 3, 4);
  reader.get_orig_address(a);
  // With no line to go by, the address keeps the value it came with.
  EXPECT_EQ(a, addr(1, 2, 3, 4));
}

// ---------------------------------------------------------------- finding

TEST_F(TextLinesTest, GetKludge) {
  const std::string real = "\x01MSGID: 2:5020/7 abcd1234";
  struct Case {
    const char* what;
    std::string bytes;
    const char* prefix;
    bool found;
    std::string line;
  };
  // The control word FMPT is split from its SOH because F is a hexadecimal digit and would become
  // part of the escape; the M of MSGID is none. When nothing matches, line holds the last line
  // read, or is empty for an empty text. Either way it is cut to 254 characters, one less than
  // read_line keeps. In the last case the false MSGID starts at index 254, right where the kept
  // part stops.
  const Case cases[] = {
      {"on line 2", "\x01PID: X 1\r" + real + "\r\nBody\r", "\x01MSGID", true, real},
      {"missing: the last line", "\x01PID: X 1\rHello\rWorld\r", "\x01MSGID", false, "World"},
      {"empty text", "", "\x01MSGID", false, ""},
      {"without SOH", "MSGID: 2:5020/7 x\rBody", "\x01MSGID", false, "Body"},
      {"case matters", "\x01msgid: 2:5020/7 x\r", "\x01MSGID", false, "\x01msgid: 2:5020/7 x"},
      {"line shorter than prefix", "\x01MSGI\r", "\x01MSGID", false, "\x01MSGI"},
      {"empty prefix matches line 1", "One\rTwo\r", "", true, "One"},
      {"first of two", "\x01" "FMPT 1\r\x01" "FMPT 2\r", "\x01" "FMPT", true, "\x01" "FMPT 1"},
      {"a matching line is cut to 254", "\x01PATH: " + std::string(300, 'p') + "\rB\r", "\x01PATH:",
       true, ("\x01PATH: " + std::string(300, 'p')).substr(0, 254)},
      {"a last line is cut to 254", "A\r" + std::string(300, 'q'), "\x01X", false,
       std::string(254, 'q')},
      {"an over-long line is skipped whole",
       long_line_with_tail(254, "\x01MSGID: 9:9/9 fake") + "\r" + real + "\r", "\x01MSGID", true,
       real},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBase& base = text(c.bytes);
    ShortString line("junk");
    EXPECT_EQ(base.get_kludge(c.prefix, line), c.found);
    EXPECT_EQ(show(str(line)), show(c.line));
  }
}

// The first line is 9 bytes and the second 17, so the MSGID line runs from 9 to 26. The end counts
// CR and LF and is the start of the next line.
TEST_F(TextLinesTest, FoundLineStartAndEnd) {
  const std::string before = "\x01PID: X\r\n";
  const std::string msgid = "\x01MSGID: 1:2/3 q\r\n";
  MessageBase& base = text(before + msgid + "Body\r");
  ShortString line;
  ASSERT_TRUE(base.get_kludge("\x01MSGID:", line));
  EXPECT_EQ(base.kludge_line_start(), static_cast<std::int32_t>(before.size()));
  EXPECT_EQ(base.kludge_line_end(), static_cast<std::int32_t>(before.size() + msgid.size()));
  EXPECT_EQ(base.text_position(), base.kludge_line_end());

  // PID stands before the current position and is still found, because each search begins at the
  // start of the text.
  ASSERT_TRUE(base.get_kludge("\x01PID:", line));
  EXPECT_EQ(base.kludge_line_start(), 0);
  EXPECT_EQ(base.kludge_line_end(), static_cast<std::int32_t>(before.size()));
}

// ---------------------------------------------------------------- changing

TEST_F(TextLinesTest, SetKludgeReplacesOrInserts) {
  struct Case {
    const char* what;
    std::string before;
    const char* prefix;
    const char* line;
    std::string after;
  };
  // The old line goes with its own CR and LF, but the new one ends in a CR alone, so only the body
  // keeps its LF in the second case. A last line without a CR gets one. The prefix is used just
  // for the search; line is written as given and must hold the control word itself.
  const Case cases[] = {
      {"inserted between PID and body", "\x01PID: X\rBody\r", "\x01MSGID:", "\x01MSGID: 1:2/3 q",
       "\x01PID: X\r\x01MSGID: 1:2/3 q\rBody\r"},
      {"replaced by a shorter line", "\x01MSGID: 1:2/3 aaaaaaaa\r\nBody\r\n", "\x01MSGID:",
       "\x01MSGID: 9", "\x01MSGID: 9\rBody\r\n"},
      {"replaced by a longer line", "\x01PID: 1\r\x01MSGID: 1\rBody\r", "\x01MSGID:",
       "\x01MSGID: 1:2/3.4 longer", "\x01PID: 1\r\x01MSGID: 1:2/3.4 longer\rBody\r"},
      {"replaced as the last line without CR", "Body\r\x01MSGID: x", "\x01MSGID:",
       "\x01MSGID: y", "Body\r\x01MSGID: y\r"},
      {"into an empty text", "", "\x01MSGID:", "\x01MSGID: y", "\x01MSGID: y\r"},
      {"only the first match", "\x01" "FMPT 1\r\x01" "FMPT 2\r", "\x01" "FMPT", "\x01" "FMPT 3",
       "\x01" "FMPT 3\r\x01" "FMPT 2\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBase& base = text(c.before);
    base.set_kludge(c.prefix, c.line);
    EXPECT_EQ(show(contents()), show(c.after));
  }
}

TEST_F(TextLinesTest, DeleteKludgeRemovesExactlyOneLine) {
  struct Case {
    const char* what;
    std::string before;
    const char* prefix;
    std::string after;
  };
  // The LF goes with the line as well; left behind, it would become the first character of the
  // line that follows. When nothing matches the text stays as it is.
  const Case cases[] = {
      {"with its CR and LF",
       "\x01INTL 1:2/3 1:2/4\r\n\x01" "FMPT 5\r\n\x01TOPT 2\rBody\r", "\x01" "FMPT",
       "\x01INTL 1:2/3 1:2/4\r\n\x01TOPT 2\rBody\r"},
      {"the last line", "\x01" "A\r\x01" "FMPT 5\r", "\x01" "FMPT", "\x01" "A\r"},
      {"only the first match", "\x01" "FMPT 1\r\x01" "FMPT 2\r", "\x01" "FMPT", "\x01" "FMPT 2\r"},
      {"nothing when missing", "\x01" "A\rBody\r", "\x01" "FMPT", "\x01" "A\rBody\r"},
      {"empty text", "", "\x01" "FMPT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBase& base = text(c.before);
    base.delete_kludge(c.prefix);
    EXPECT_EQ(show(contents()), show(c.after));
  }
}

// The place is behind the first unbroken run of control lines, wherever that run starts. A text
// without control lines gets the new line at its end.
TEST_F(TextLinesTest, InsertKludgeGoesBehindTheLeadingControlLines) {
  struct Case {
    const char* what;
    std::string before;
    std::int32_t position;
  };
  const Case cases[] = {
      {"empty text", "", 0},
      {"body lines only: appended", "Hello\rWorld\r", 12},
      {"behind the control lines", "\x01" "A\r\x01" "B\r\nBody\r", 7},
      {"body lines before the first control line are passed over", "Hdr\r\x01" "A\rBody\r", 7},
      {"nothing but control lines", "\x01" "A\r\x01" "B\r", 6},
      {"an empty line ends the control lines", "\x01" "A\r\n\r\x01" "B\r", 4},
      {"later control lines stay behind", "\x01" "A\rBody\r\x01Via x\r", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBase& base = text(c.before);
    // Asked before the insertion, since the new line lengthens the run and would move the answer.
    EXPECT_EQ(base.kludge_insert_position(), c.position);
    base.insert_kludge("\x01NEW 1");
    std::string expected = c.before;
    expected.insert(static_cast<std::size_t>(c.position), "\x01NEW 1\r");
    EXPECT_EQ(show(contents()), show(expected));
  }
}

TEST_F(TextLinesTest, OverLongControlLinesAreSkippedWhole) {
  // Lines read with the 16384-byte buffer keep 16383 bytes; the tails below
  // begin right there.
  const std::string fake_msgid = long_line_with_tail(16383, "\x01MSGID: 9:9/9 fake");
  // This tail has no SOH: taken for a line, it would look like body text and end the run of
  // control lines too early.
  const std::string body_like = long_line_with_tail(16383, "body-like tail");

  {
    SCOPED_TRACE("insertion position");
    MessageBase& base = text("\x01PID: X\r" + body_like + "\rBody\r");
    // The PID line with its CR is 8 bytes, then come the long line and its CR.
    EXPECT_EQ(base.kludge_insert_position(), static_cast<std::int32_t>(8 + body_like.size() + 1));
  }
  {
    SCOPED_TRACE("set_kludge inserts, leaving the long line alone");
    const std::string rest = "\rBody\r";
    MessageBase& base = text(fake_msgid + rest);
    base.set_kludge("\x01MSGID:", "\x01MSGID: 1:2/3 real");
    // The long line begins with SOH and y, so it doesn't match MSGID, but it is still a control
    // line and the new one goes behind it.
    EXPECT_EQ(show(contents()), show(fake_msgid + "\r\x01MSGID: 1:2/3 real\rBody\r"));
  }
  {
    SCOPED_TRACE("set_kludge replaces the real line");
    MessageBase& base = text(fake_msgid + "\r\x01MSGID: 1:2/3 old\rBody\r");
    base.set_kludge("\x01MSGID:", "\x01MSGID: 1:2/3 new");
    EXPECT_EQ(show(contents()), show(fake_msgid + "\r\x01MSGID: 1:2/3 new\rBody\r"));
  }
  {
    SCOPED_TRACE("delete_kludge removes the real line");
    MessageBase& base = text(fake_msgid + "\r\x01MSGID: 1:2/3 old\rBody\r");
    base.delete_kludge("\x01MSGID:");
    EXPECT_EQ(show(contents()), show(fake_msgid + "\rBody\r"));
  }
  {
    SCOPED_TRACE("a long line is replaced whole");
    MessageBase& base = text("\x01PID: X\r" + body_like + "\rBody\r");
    // Now the long line itself matches by its first four bytes. All 16397 of its bytes must go,
    // not just the 16383 that fit the buffer.
    base.set_kludge("\x01yyy", "\x01short");
    EXPECT_EQ(show(contents()), show("\x01PID: X\r\x01short\rBody\r"));
  }
}

// ---------------------------------------------------------------- addresses

TEST_F(TextLinesTest, ApplyKludgesToAddresses) {
  struct Case {
    const char* line;
    FidoAddress orig, dest;  // from a start of 9:9/9.7 each
  };
  const FidoAddress start = addr(9, 9, 9, 7);
  // MSGID sets the whole origin address, with point 0 when none is given. INTL names the
  // destination first and the origin second and leaves both points alone. FMPT sets only the
  // origin's point and TOPT only the destination's. A line without SOH, in lower case or with an
  // unreadable address changes nothing.
  const Case cases[] = {
      {"\x01MSGID: 2:5020/7.1@fidonet 1234abcd", addr(2, 5020, 7, 1), start},
      {"\x01MSGID: 2:5020/7 1234abcd", addr(2, 5020, 7, 0), start},
      {"\x01INTL 1:2/3 4:5/6", addr(4, 5, 6, 7), addr(1, 2, 3, 7)},
      {"\x01" "FMPT 12", addr(9, 9, 9, 12), start},
      {"\x01" "FMPT 40000", addr(9, 9, 9, -25536), start},  // low 16 bits
      {"\x01TOPT 8", start, addr(9, 9, 9, 8)},
      {"MSGID: 2:5020/7 1234abcd", start, start},
      {"\x01intl 1:2/3 4:5/6", start, start},
      {"\x01MSGID: not-an-address x", start, start},
      {"", start, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.line));
    // The text is empty on purpose: the two apply functions work from the line they are given.
    MessageBase& base = text("");
    FidoAddress orig = start, dest = start;
    base.apply_orig_kludge(c.line, orig);
    base.apply_dest_kludge(c.line, dest);
    EXPECT_EQ(format_address_4d(orig), format_address_4d(c.orig));
    EXPECT_EQ(format_address_4d(dest), format_address_4d(c.dest));
  }
}

TEST_F(TextLinesTest, AddressGettersApplyControlLinesInTextOrder) {
  const std::string t =
      "\x01MSGID: 2:5020/7 x\r\x01" "FMPT 9\r\x01INTL 1:2/3 4:5/6\r\x01TOPT 8\r"
      "MSGID: 7:7/7 y\r\x01INTLX\rBody\r";
  // MSGID first gives the origin 2:5020/7 with point 0, FMPT sets point 9, and INTL then replaces
  // zone, net and node by 4:5/6 and keeps the 9. The line without SOH and the one starting with
  // INTLX change nothing.
  MessageBase& base = text(t);
  FidoAddress orig, dest;
  base.get_orig_address(orig);
  EXPECT_EQ(format_address_4d(orig), "4:5/6.9");  // INTL over the MSGID, FMPT kept
  base.get_dest_address(dest);
  EXPECT_EQ(format_address_4d(dest), "1:2/3.8");

  FidoAddress o2, d2;
  base.get_addresses(o2, d2);
  EXPECT_EQ(o2, orig);
  EXPECT_EQ(d2, dest);

  // The getters do not clear what they are given.
  text("\x01TOPT 3\r");
  // TOPT gives only a point, so zone, net and node come from the caller. An address passed in
  // uninitialised would keep its old values in the same way.
  FidoAddress preset = addr(2, 50, 60, 0);
  base.get_dest_address(preset);
  EXPECT_EQ(format_address_4d(preset), "2:50/60.3");
}

// One call that sets an address: the area flags switched on before it, the address given and the
// whole text expected afterwards. The test for destination addresses uses it too.
struct SetOrigCase {
  const char* what;
  std::uint32_t flags;
  FidoAddress addr;
  std::string after;
};

TEST_F(TextLinesTest, SetOrigAddressKeepsTheSerialAndRewritesNetmailLines) {
  const std::string before =
      "\x01MSGID: 1:2/3.4 1234abcd\r\x01INTL 5:6/7 1:2/3\r\x01" "FMPT 4\rBody\r";
  // Only netmail touches INTL and FMPT. INTL keeps its first address, the destination, and gets
  // the new origin as the second, without the point. The point goes to FMPT, and a point of 0
  // removes that line.
  const SetOrigCase cases[] = {
      {"netmail, point 0 removes FMPT", kAreaNetmail, addr(2, 50, 60, 0),
       "\x01MSGID: 2:50/60 1234abcd\r\x01INTL 5:6/7 2:50/60\rBody\r"},
      {"netmail, point 5", kAreaNetmail, addr(2, 50, 60, 5),
       "\x01MSGID: 2:50/60.5 1234abcd\r\x01INTL 5:6/7 2:50/60\r\x01" "FMPT 5\rBody\r"},
      {"echomail: only MSGID", kAreaEchomail, addr(2, 50, 60, 5),
       "\x01MSGID: 2:50/60.5 1234abcd\r\x01INTL 5:6/7 1:2/3\r\x01" "FMPT 4\rBody\r"},
      {"no class: only MSGID", 0, addr(2, 50, 60, 0),
       "\x01MSGID: 2:50/60 1234abcd\r\x01INTL 5:6/7 1:2/3\r\x01" "FMPT 4\rBody\r"},
  };
  for (const SetOrigCase& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBase& base = text(before);
    // The reader is shared by the cases, so flags set for the one before have to be switched off
    // first.
    base.set_area_flag(7, false);
    base.set_area_flag(c.flags, true);
    // false asks to keep the serial: 1234abcd stays behind the new address.
    base.set_orig_address(c.addr, false);
    EXPECT_EQ(show(contents()), show(c.after));
  }

  // An old MSGID without a serial keeps the empty third word.
  MessageBase& base = text("\x01MSGID: 1:2/3\rBody\r");
  base.set_area_flag(7, false);
  base.set_orig_address(addr(2, 50, 60, 0), false);
  EXPECT_EQ(show(contents()), show("\x01MSGID: 2:50/60 \rBody\r"));
}

TEST_F(TextLinesTest, SetOrigAddressMakesNewSerials) {
  MessageBase& base = text("\x01MSGID: 1:2/3 1234abcd\rBody\r");
  // Without the netmail flag only the MSGID line is written, which keeps the expected text simple.
  base.set_area_flag(7, false);
  ShortString line;
  std::vector<std::string> serials;
  for (int i = 0; i < 2; ++i) {
    base.set_orig_address(addr(2, 50, 60, 0), true);
    ASSERT_TRUE(base.get_kludge("\x01MSGID:", line));
    std::string s = str(line);
    // SOH, MSGID with colon and blank, the address and one more blank are 1 + 7 + 7 + 1 = 16
    // characters, so the serial begins at index 16.
    ASSERT_EQ(s.substr(0, 16), "\x01MSGID: 2:50/60 ");
    serials.push_back(s.substr(16));
    EXPECT_TRUE(is_serial(serials.back())) << serials.back();
  }
  EXPECT_NE(serials[0], "1234abcd");
  // Two calls with the same address must still give different serials, so the serial can't depend
  // on the address alone.
  EXPECT_NE(serials[0], serials[1]);

  // No MSGID line yet: a new serial even with new_msgid false.
  text("Body\r");
  base.set_orig_address(addr(2, 50, 60, 0), false);
  ASSERT_TRUE(base.get_kludge("\x01MSGID:", line));
  EXPECT_TRUE(is_serial(str(line).substr(16))) << show(str(line));
  EXPECT_EQ(show(contents()), show("Body\r" + str(line) + "\r"));  // no control lines: appended
}

TEST_F(TextLinesTest, SetDestAddressRewritesIntlAndTopt) {
  const std::string before = "\x01MSGID: 1:2/3.4 1234abcd\r\x01TOPT 9\rBody\r";
  // The text has no INTL line, so one is added behind the control lines; its second address comes
  // from the MSGID, without the point 4. TOPT is replaced where it stands and so ends up in front
  // of the new INTL.
  const SetOrigCase cases[] = {
      {"point 0 removes TOPT", kAreaNetmail, addr(5, 6, 7, 0),
       "\x01MSGID: 1:2/3.4 1234abcd\r\x01INTL 5:6/7 1:2/3\rBody\r"},
      {"point 8 replaces TOPT", kAreaNetmail, addr(5, 6, 7, 8),
       "\x01MSGID: 1:2/3.4 1234abcd\r\x01TOPT 8\r\x01INTL 5:6/7 1:2/3\rBody\r"},
      {"not netmail: nothing", kAreaEchomail | kAreaLocal, addr(5, 6, 7, 8), before},
  };
  for (const SetOrigCase& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBase& base = text(before);
    base.set_area_flag(7, false);
    base.set_area_flag(c.flags, true);
    base.set_dest_address(c.addr);
    EXPECT_EQ(show(contents()), show(c.after));
  }
}

TEST_F(TextLinesTest, SetAddressesOnAnEmptyNetmailText) {
  MessageBase& base = text("");
  base.set_area_class(kClassNetmail);
  base.set_addresses(addr(1, 2, 3, 4), addr(5, 6, 7, 8), false);
  std::string t = contents();
  // 16 characters, 8 of serial and a CR make 25. The assertion ends the test on a shorter text
  // before substr is asked for a start it doesn't have.
  ASSERT_GE(t.size(), 25u);
  std::string serial = t.substr(16, 8);
  EXPECT_TRUE(is_serial(serial)) << show(t);
  // The lines appear in the order they are written, each behind the control lines already there.
  EXPECT_EQ(show(t), show("\x01MSGID: 1:2/3.4 " + serial + "\r\x01INTL 5:6/7 1:2/3\r\x01" "FMPT 4\r"
                          "\x01TOPT 8\r"));

  FidoAddress orig, dest;
  base.get_addresses(orig, dest);
  // Reading back joins what was split: INTL carries no points, so 4 and 8 return by way of FMPT
  // and TOPT.
  EXPECT_EQ(orig, addr(1, 2, 3, 4));
  EXPECT_EQ(dest, addr(5, 6, 7, 8));
}

// ---------------------------------------------------------------- origin

TEST_F(TextLinesTest, OriginLineIsAtMost79Characters) {
  MessageBase& base = text("");
  // The fixed start takes 11 characters and the address in brackets 13, which leaves 55 of the 100
  // for the text. Only the text is shortened, never the address, and the CR doesn't count towards
  // the 79.
  base.write_origin_line(addr(2, 5020, 7, 1), ShortString(100, 'o'));
  std::string t = contents();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '\r');
  std::string line = t.substr(0, t.size() - 1);
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.substr(0, 11), " * Origin: ");
  EXPECT_EQ(line.substr(line.size() - 13), " (2:5020/7.1)");
  EXPECT_EQ(line.substr(11, 79 - 11 - 13), std::string(79 - 11 - 13, 'o'));

  // A short text whole, at the text position, nothing behind cut.
  text("Body\rTail that is long\r");
  // The new line overwrites from byte 5. With its CR it is 29 bytes, longer than the 18 it covers,
  // so nothing of the old tail is left to see.
  base.seek_text(5);
  base.write_origin_line(addr(2, 5020, 7, 0), "My BBS");
  EXPECT_EQ(show(contents()), show("Body\r * Origin: My BBS (2:5020/7)\r"));
}

// ---------------------------------------------------------------- memory and file

// Everything the line operations answer about the text, read through `base`
// from the start: its lines (by read_line and by a tiny buffer), the
// control-line searches with the line found, the insertion point, and the
// addresses from two different starting addresses each asked twice.
std::vector<std::string> answers(MessageBase& base) {
  std::vector<std::string> out;
  // Each answer is stored with the text position after it, so two readers that agree on the words
  // but stop at different places still compare unequal.
  const auto note = [&](const std::string& what) {
    out.push_back(what + " @" + std::to_string(base.text_position()));
  };
  base.seek_text(0);
  // Changes with each line between read_line and a buffer of 3, which keeps two characters. A cut
  // line must leave the next read at the same place as a whole one.
  bool tiny = false;
  while (!base.text_at_end() && out.size() < 400) {
    if (tiny) {
      char buffer[3];
      base.read_line_buffer(buffer, sizeof buffer);
      note(std::string("tiny ") + show(buffer));
    } else {
      ShortString line;
      base.read_line(line);
      note("line " + show(line.str()));
    }
    tiny = !tiny;
  }
  for (const char* prefix : {"\x01MSGID:", "\x01INTL", "\x01" "FMPT", "\x01", "Body", "", "\x01NONE"}) {
    // A search that finds nothing is noted too, with the line it leaves and the start and end it
    // reports.
    ShortString line;
    const bool found = base.get_kludge(prefix, line);
    note(show(prefix) + (found ? " found " : " not found ") + show(line.str()) + " " +
         std::to_string(base.kludge_line_start()) + ".." + std::to_string(base.kludge_line_end()));
  }
  note("insert at " + std::to_string(base.kludge_insert_position()));
  // The zero address comes back after a different one, so a result remembered from an earlier call
  // and given out for the wrong start would show.
  for (const FidoAddress& start : {addr(0, 0, 0, 0), addr(2, 50, 60, 7), addr(0, 0, 0, 0)}) {
    // The single getters and get_addresses work on separate copies, so neither starts from what
    // the other has filled in.
    FidoAddress orig = start, dest = start, both_orig = start, both_dest = start;
    base.get_orig_address(orig);
    base.get_dest_address(dest);
    base.get_addresses(both_orig, both_dest);
    note("from " + str(format_address_4d(start)) + ": " + str(format_address_4d(orig)) + " " +
         str(format_address_4d(dest)) + " " + str(format_address_4d(both_orig)) + " " +
         str(format_address_4d(both_dest)));
  }
  return out;
}

// A memory text finds its lines once for each version of the text and
// answers from that table; a file stream is read piece by piece. Both must
// give the same answers, also after each change of the text.
TEST(MemoryTextTest, AnswersAsTheSameTextInAFile) {
  platform::set_env(nullptr);
  // A control line longer than a line buffer, with a control line in its tail.
  std::string long_control(1, '\x01');
  // 300 bytes come before the INTL in the tail, more than the 255 a ShortString holds.
  long_control.append(299, 'y');
  long_control.append("\x01INTL 9:9/9 9:9/9\r");
  // The third text ends its lines with zeros and needs its length of 47 spelled out. The fourth
  // opens with 200 empty lines, which still fits the limit of 400 answers.
  const std::string texts[] = {
      "",
      "\x01MSGID: 2:5020/7 x\r\x01" "FMPT 9\r\x01INTL 1:2/3 4:5/6\rBody\r\x01Via x\r",
      std::string("\x01INTL 1:1/1 2:2/2\0\x01" "FMPT 3\0\0Body\0\x01MSGID: 5:5/5 z", 47),
      std::string(200, '\0') + "\x01MSGID: 3:3/3 q\r\nBody",
      "Body first\r\x01MSGID: 1:1/1 a\r\n\nBody\r\x01INTL 7:7/7 8:8/8\r\x01" "FMPT 2",
      long_control + "Body\r",
      "\r\n\r\x01\r\x01\r\n",
  };
  for (const std::string& bytes : texts) {
    SCOPED_TRACE(show(bytes));
    test::TempDir dir;
    const std::string path = dir.file("TEXT.TXT");
    test::write_file(path, bytes);
    StreamPtr file = new_file_stream(path, kModeReadWrite);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->status, 0);
    StreamPtr memory = new_memory_stream(0);
    if (!bytes.empty()) memory->write(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    MessageBasePtr on_file(new LineReader(file.get()));
    MessageBasePtr in_memory(new LineReader(memory.get()));
    EXPECT_EQ(answers(*in_memory), answers(*on_file));

    // The same change on both: the answers follow it.
    for (MessageBase* base : {on_file.get(), in_memory.get()}) {
      // The reader in memory has already answered from its table at this point. Each of the three
      // changes makes that table out of date, so answers from the old one would now differ from
      // the file's.
      base->set_kludge("\x01INTL", "\x01INTL 6:6/6 1:1/1");
      base->insert_kludge("\x01" "FMPT 4");
      base->delete_kludge("\x01MSGID:");
    }
    EXPECT_EQ(answers(*in_memory), answers(*on_file));
  }
}

// Texts of bytes drawn from the few that matter to lines (SOH, CR, LF, 0,
// the letters of the control words), read in memory and in a file: the
// same answers, also for reads from every position, inside lines too.
TEST(MemoryTextTest, RandomTextsAnswerAsInAFile) {
  platform::set_env(nullptr);
  const std::string pieces[] = {"\x01", "\r", "\n", std::string(1, '\0'), "\x01MSGID: 1:2/3 s",
                                "\x01INTL 1:1/1 2:2/2", "\x01" "FMPT 5", "Body", " ", "\r\n"};
  // The fixed seed gives the same 60 texts on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, so the result is taken from the
    // upper half.
    return (seed >> 16) & 0x7FFF;
  };
  for (int t = 0; t < 60; ++t) {
    std::string bytes;
    const std::uint32_t length = next() % 40;
    for (std::uint32_t i = 0; i < length; ++i) bytes += pieces[next() % std::size(pieces)];
    SCOPED_TRACE(show(bytes));
    test::TempDir dir;
    const std::string path = dir.file("TEXT.TXT");
    test::write_file(path, bytes);
    StreamPtr file = new_file_stream(path, kModeReadWrite);
    ASSERT_NE(file, nullptr);
    StreamPtr memory = new_memory_stream(0);
    // At most 39 pieces of at most 17 bytes make 663 bytes, well inside the 16-bit count.
    if (!bytes.empty()) memory->write(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    MessageBasePtr on_file(new LineReader(file.get()));
    MessageBasePtr in_memory(new LineReader(memory.get()));
    EXPECT_EQ(answers(*in_memory), answers(*on_file));
    // From every position, forwards and then backwards.
    std::vector<std::string> got[2];
    for (int k = 0; k < 2; ++k) {
      MessageBase& base = k == 0 ? *in_memory : *on_file;
      for (std::size_t i = 0; i < 2 * bytes.size(); ++i) {
        // For three bytes this gives 0, 1, 2, 2, 1, 0. The way back makes the reader go to places
        // before the line it has just read.
        const std::size_t at = i < bytes.size() ? i : 2 * bytes.size() - 1 - i;
        base.seek_text(static_cast<std::int32_t>(at));
        ShortString line;
        base.read_line(line);
        got[k].push_back(show(line.str()) + " @" + std::to_string(base.text_position()));
      }
    }
    EXPECT_EQ(got[0], got[1]);
  }
}

// ---------------------------------------------------------------- LineReader

TEST(LineReaderTest, LeavesAFileStreamOpenAndUsable) {
  platform::set_env(nullptr);
  test::TempDir dir;
  const std::string path = dir.file("MSG.TXT");
  test::write_file(path, "\x01MSGID: 1:2/3 x\rSecond\r");
  StreamPtr file = new_file_stream(path, kModeReadWrite);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->status, 0);

  MessageBasePtr reader(new LineReader(file.get()));
  EXPECT_EQ(reader->text_stream(), file.get());
  ShortString line;
  ASSERT_TRUE(reader->get_kludge("\x01MSGID:", line));
  // Destroys the reader only. The file stream belongs to the test and must stay open.
  reader.reset();

  // Still positioned behind the line found, and readable and writable.
  EXPECT_EQ(file->position(), 16);
  char rest[7] = {};
  // Asks for exactly the 7 bytes that are left. One more would pass the end and set status, and
  // the check below would fail.
  EXPECT_EQ(file->read(rest, 7), 7);
  EXPECT_EQ(std::string(rest, 7), "Second\r");
  file->write("X\r", 2);
  EXPECT_EQ(file->status, 0);
  // Closes the file before its contents are compared.
  file.reset();
  EXPECT_EQ(test::read_file(path), "\x01MSGID: 1:2/3 x\rSecond\rX\r");

  // destroy without freeing detaches the stream as well.
  MemoryStream memory;
  LineReader on_stack(&memory);
  // The reader is a local object, so its storage must not be freed. Afterwards it no longer refers
  // to the stream.
  on_stack.destroy(false);
  EXPECT_EQ(on_stack.text_stream(), nullptr);
}

}  // namespace
}  // namespace qv
