// The manual pages and the example configurations against the program.
//
// Nothing here lists keywords, marks or messages by hand: they are taken
// from the sources (the configuration reader's keyword(...) calls, the
// texts of every error/warning call, the marks of every note/show call, the
// kind letters of the area opener, the priority words of the rules, the
// environment variables read) and compared both ways with the entries the
// pages document. The example
// configurations are read with the program's own line parser and then run
// by the built binary on empty areas laid out as their comments say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mover/action_syntax.h"
#include "mover/config.h"
#include "mover/percent_codes.h"
#include "mover/rules.h"
#include "mover/run.h"
#include "msgbase/area_open.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "support/strings.h"
#include "support/version.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = QUORVEL_SOURCE_DIR;

// ---------------------------------------------------------------------------
// Reading man(7) source as the text a reader sees.

// Removes font changes and turns the escapes the pages use into their text.
std::string unescape(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    char c = in[++i];
    if (c == 'f') {  // \fB, \f(CW, \f[...]
      if (i + 1 < in.size() && in[i + 1] == '(') i += 3;
      else if (i + 1 < in.size() && in[i + 1] == '[') i = in.find(']', i);
      else ++i;
    } else if (c == '(' && i + 2 < in.size()) {
      std::string name = in.substr(i + 1, 2);
      i += 2;
      if (name == "ga") out += '`';
      else if (name == "aq") out += '\'';
      else if (name == "dq") out += '"';
      else if (name == "rs") out += '\\';
      else if (name == "bu") out += '*';
    } else if (c == '-') {
      out += '-';
    } else if (c == 'e' || c == '\\') {
      out += '\\';
    } else if (c == ' ') {
      out += ' ';
    }
    // \& \% \: and anything else stand for nothing visible.
  }
  return out;
}

// Splits macro arguments: blanks separate, double quotes group ("" inside
// quotes is a quote).
std::vector<std::string> macro_args(const std::string& rest) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i >= rest.size()) break;
    std::string arg;
    if (rest[i] == '"') {
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == '"') {
          if (i + 1 < rest.size() && rest[i + 1] == '"') {
            arg += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          arg += rest[i];
        }
      }
    } else {
      while (i < rest.size() && rest[i] != ' ') arg += rest[i++];
    }
    args.push_back(arg);
  }
  return args;
}

struct ManLine {
  std::string macro;  // "" for a text line
  std::vector<std::string> args;
  std::string text;  // what the line shows
};

ManLine read_man_line(const std::string& raw) {
  ManLine line;
  if (raw.empty() || (raw[0] != '.' && raw[0] != '\'')) {
    line.text = unescape(raw);
    return line;
  }
  std::size_t end = raw.find(' ');
  line.macro = raw.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  if (line.macro.starts_with("\\\"")) {  // a comment
    line.macro = "\\\"";
    return line;
  }
  line.args = macro_args(end == std::string::npos ? "" : raw.substr(end + 1));
  static const std::set<std::string> kJoined = {"B", "I", "SM", "SB", "SH", "SS"};
  static const std::set<std::string> kAlternating = {"BI", "BR", "IB", "IR", "RB", "RI"};
  std::string text;
  for (std::size_t i = 0; i < line.args.size(); ++i) {
    if (kJoined.count(line.macro) && i > 0) text += ' ';
    text += line.args[i];
  }
  if (kJoined.count(line.macro) || kAlternating.count(line.macro)) line.text = unescape(text);
  return line;
}

class ManPage {
 public:
  explicit ManPage(const std::string& path) {
    std::string source = read_file(path);
    std::size_t start = 0;
    while (start < source.size()) {
      std::size_t nl = source.find('\n', start);
      lines_.push_back(read_man_line(source.substr(start, nl - start)));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }

  const std::vector<ManLine>& lines() const { return lines_; }

  // The tags of the .TP entries of a section (and, when given, of one of
  // its subsections), in page order.
  std::vector<std::string> tags(const std::string& section, const std::string& sub = "") const {
    std::vector<std::string> result;
    bool in_section = false;
    bool in_sub = sub.empty();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const ManLine& l = lines_[i];
      if (l.macro == "SH") {
        in_section = l.text == section;
        in_sub = sub.empty();
      } else if (l.macro == "SS") {
        in_sub = sub.empty() || l.text == sub;
      } else if (l.macro == "TP" && in_section && in_sub && i + 1 < lines_.size()) {
        result.push_back(lines_[i + 1].text);
      }
    }
    return result;
  }

  // All shown text of a section, one line per source line.
  std::string section_text(const std::string& section) const {
    std::string text;
    bool in_section = false;
    for (const ManLine& l : lines_) {
      if (l.macro == "SH") in_section = l.text == section;
      else if (in_section) text += l.text + "\n";
    }
    return text;
  }

  std::vector<std::string> title_args() const {
    for (const ManLine& l : lines_) {
      if (l.macro == "TH") return l.args;
    }
    return {};
  }

 private:
  std::vector<ManLine> lines_;
};

const ManPage& command_page() {
  static const ManPage page(kSource + "/man/quorvel.1");
  return page;
}

const ManPage& config_page() {
  static const ManPage page(kSource + "/man/quorvel.cfg.5");
  return page;
}

// ---------------------------------------------------------------------------
// Reading what the program uses from its sources.

// The text with comments blanked out, string and character literals kept.
std::string without_comments(const std::string& src) {
  std::string out;
  for (std::size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < src.size() && src[j] != c) j += src[j] == '\\' ? 2 : 1;
      out += src.substr(i, j - i + 1);
      i = j;
    } else if (src.compare(i, 2, "//") == 0) {
      while (i < src.size() && src[i] != '\n') ++i;
      out += '\n';
    } else if (src.compare(i, 2, "/*") == 0) {
      std::size_t end = src.find("*/", i + 2);
      i = end == std::string::npos ? src.size() : end + 1;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> product_sources() {
  std::vector<std::string> files;
  for (const char* dir : {"mover", "support", "msgbase", "platform"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSource + "/" + dir)) {
      std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
        files.push_back(entry.path().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Splits s at the top-level occurrences of sep (outside brackets and literals).
std::vector<std::string> split_top_level(const std::string& s, char sep) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
      parts.back() += s.substr(i, j - i + 1);
      i = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == sep && depth == 0) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\n");
  std::size_t e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The value of an operand made only of string literals (maybe wrapped in a
// string constructor); false for anything computed.
bool literal_value(std::string operand, std::string& value) {
  operand = trimmed(operand);
  static const std::regex kWrapped(R"(^(?:ShortString|std::string)\(([\s\S]*)\)$)");
  std::smatch m;
  if (std::regex_match(operand, m, kWrapped)) operand = trimmed(m[1]);
  value.clear();
  std::size_t i = 0;
  bool any = false;
  while (i < operand.size()) {
    if (operand[i] == ' ' || operand[i] == '\n' || operand[i] == '\t') {
      ++i;
      continue;
    }
    if (operand[i] != '"') return false;
    for (++i; i < operand.size() && operand[i] != '"'; ++i) {
      if (operand[i] == '\\' && i + 1 < operand.size()) {
        char e = operand[++i];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        value += operand[i];
      }
    }
    ++i;
    any = true;
  }
  return any;
}

std::string regex_escape(const std::string& s) {
  static const std::string kSpecial = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : s) {
    if (kSpecial.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// One message text the program writes: its literal pieces in order, with a
// computed part (a name, a number) between them where the code has one.
struct MessageForm {
  std::string where;    // file of the call
  std::string shown;    // the pieces, computed parts as "..."
  std::string pattern;  // regular expression a documented form must match
};

// Every call of one of the named functions whose text argument (the last
// one) contains a string literal.
std::vector<MessageForm> message_forms(const std::set<std::string>& functions) {
  std::vector<MessageForm> forms;
  static const std::regex kCall(R"(\b([A-Za-z_]\w*)\s*\()");
  for (const std::string& file : product_sources()) {
    std::string src = without_comments(read_file(file));
    for (auto it = std::sregex_iterator(src.begin(), src.end(), kCall); it != std::sregex_iterator();
         ++it) {
      if (!functions.count((*it)[1])) continue;
      // The arguments, up to the matching parenthesis.
      std::size_t open = it->position() + it->length() - 1;
      std::string args;
      int depth = 0;
      for (std::size_t i = open; i < src.size(); ++i) {
        char c = src[i];
        if (c == '"' || c == '\'') {
          std::size_t j = i + 1;
          while (j < src.size() && src[j] != c) j += src[j] == '\\' ? 2 : 1;
          args += src.substr(i, j - i + 1);
          i = j;
          continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
        if (i > open) args += c;
      }
      std::string text_arg = split_top_level(args, ',').back();
      MessageForm form;
      form.where = fs::path(file).filename().string();
      bool has_literal = false;
      bool last_computed = false;
      for (const std::string& operand : split_top_level(text_arg, '+')) {
        std::string value;
        if (literal_value(operand, value)) {
          form.shown += value;
          form.pattern += regex_escape(value);
          has_literal = true;
          last_computed = false;
        } else if (!last_computed) {
          form.shown += "...";
          form.pattern += R"(.+)";  // a path, a number, a reason of several words
          last_computed = true;
        }
      }
      if (has_literal) forms.push_back(form);
    }
  }
  return forms;
}

// Compares the forms the program writes with the entries a page documents,
// both ways; returns one line per form or entry without a partner.
std::vector<std::string> unmatched(const std::vector<MessageForm>& forms,
                                   const std::vector<std::string>& documented) {
  std::vector<std::string> problems;
  for (const MessageForm& form : forms) {
    std::regex re(form.pattern);
    bool found = std::any_of(documented.begin(), documented.end(),
                             [&](const std::string& d) { return std::regex_match(d, re); });
    if (!found) problems.push_back("undocumented (" + form.where + "): " + form.shown);
  }
  for (const std::string& d : documented) {
    bool found = std::any_of(forms.begin(), forms.end(), [&](const MessageForm& f) {
      return std::regex_match(d, std::regex(f.pattern));
    });
    if (!found) problems.push_back("documented but not written by the program: " + d);
  }
  return problems;
}

std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += "  " + i + "\n";
  return s;
}

std::vector<std::string> regex_captures(const std::string& text, const std::string& expression) {
  std::vector<std::string> found;
  std::regex re(expression);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The keywords and rule kinds from the tables the parser and the rules
// run on.
std::set<std::string> config_keywords() {
  const std::vector<const char*>& words = known_keywords();
  return {words.begin(), words.end()};
}

std::set<std::string> priority_words() {
  const std::vector<const char*>& words = rule_kinds();
  return {words.begin(), words.end()};
}

// The words of FILTER expressions, from the tables of mover/filter_expr.cpp.
std::set<std::string> filter_words(const std::string& expression) {
  std::string src = without_comments(read_file(kSource + "/mover/filter_expr.cpp"));
  std::vector<std::string> words = regex_captures(src, expression);
  return {words.begin(), words.end()};
}

// The kind letters from the one table the area opener uses.
std::set<char> kind_letters() {
  std::set<char> letters;
  for (const AreaLetter& entry : area_letters()) letters.insert(entry.letter);
  return letters;
}

// The mark of every note/show call, named constants resolved in their file,
// and the marks of the log's warning and error entry forms.
std::set<unsigned char> log_marks() {
  std::set<unsigned char> marks;
  for (const std::string& file : product_sources()) {
    std::string src = without_comments(read_file(file));
    for (const std::string& m : regex_captures(src, R"(\b(?:note|show)\s*\(\s*'(\\.|[^'\\])')")) {
      marks.insert(static_cast<unsigned char>(m.size() == 2 ? m[1] : m[0]));
    }
    for (const std::string& name : regex_captures(src, R"(\b(?:note|show)\s*\(\s*(k[A-Z]\w*))")) {
      std::smatch m;
      std::regex def(name + R"(\s*=\s*(?:static_cast<char>\(\s*(0x[0-9A-Fa-f]+|\d+)\s*\)|'(.)'))");
      if (!std::regex_search(src, m, def)) {
        ADD_FAILURE() << "cannot resolve the mark " << name << " in " << file;
        continue;
      }
      marks.insert(m[1].matched ? static_cast<unsigned char>(std::stoi(m[1], nullptr, 0))
                                : static_cast<unsigned char>(m[2].str()[0]));
    }
    if (file.ends_with("support/log_file.cpp")) {
      for (const std::string& m : regex_captures(src, R"re(write_line\(\s*"(.) ")re")) {
        marks.insert(static_cast<unsigned char>(m[0]));
      }
    }
  }
  return marks;
}

// A documented mark: one character, "blank", or "byte 0xHH".
bool documented_mark(const std::string& tag, unsigned char& mark) {
  std::smatch m;
  if (tag.size() == 1) {
    mark = static_cast<unsigned char>(tag[0]);
  } else if (tag == "blank") {
    mark = ' ';
  } else if (std::regex_match(tag, m, std::regex(R"(byte 0x([0-9A-Fa-f]{2}))"))) {
    mark = static_cast<unsigned char>(std::stoi(m[1], nullptr, 16));
  } else {
    return false;
  }
  return true;
}

std::string first_word(const std::string& s) { return s.substr(0, s.find(' ')); }

// ---------------------------------------------------------------------------

TEST(DocsMatch, EveryKeywordHasItsEntryAndEveryEntryIsAKeyword) {
  std::set<std::string> program = config_keywords();
  ASSERT_TRUE(program.count("NETMAIL") && program.count("DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL"));
  std::set<std::string> documented;
  for (const std::string& tag : config_page().tags("KEYWORDS")) documented.insert(first_word(tag));
  EXPECT_EQ(documented, program);
}

TEST(DocsMatch, PriorityWordsAndKindLettersAreTheProgramsOwn) {
  std::set<std::string> words = priority_words();
  ASSERT_TRUE(words.count("NOT_TOUCH"));
  std::vector<std::string> tags = config_page().tags("PRIORITY");
  EXPECT_EQ(std::set<std::string>(tags.begin(), tags.end()), words);

  std::set<char> letters = kind_letters();
  ASSERT_TRUE(letters.count('J'));
  std::set<char> documented;
  for (const std::string& tag : config_page().tags("AREA IDENTIFIERS")) {
    for (const std::string& letter : split_top_level(tag, ',')) {
      std::string l = trimmed(letter);
      EXPECT_EQ(l.size(), 1u) << "not a kind letter: " << tag;
      if (!l.empty()) documented.insert(l[0]);
    }
  }
  EXPECT_EQ(documented, letters);
}

TEST(DocsMatch, FilterVariablesFlagsAndWordsAreTheParsersOwn) {
  std::set<std::string> variables = filter_words(R"re(\{"([A-Z]+)",\s*VarKind::)re");
  std::set<std::string> flags = filter_words(R"re(\{"([A-Z]+)",\s*kAttr)re");
  std::set<std::string> words = filter_words(R"re(\bkWord\w+\s*=\s*"([A-Z]+)")re");
  ASSERT_TRUE(variables.count("KLUDGES") && flags.count("UPDATEREQUEST") && words.count("NOT"))
      << "the tables of mover/filter_expr.cpp were not found";
  EXPECT_EQ(flags.size(), 15u);
  std::vector<std::string> v = config_page().tags("FILTER EXPRESSIONS", "Variables");
  EXPECT_EQ(std::set<std::string>(v.begin(), v.end()), variables);
  std::vector<std::string> f = config_page().tags("FILTER EXPRESSIONS", "Flags");
  EXPECT_EQ(std::set<std::string>(f.begin(), f.end()), flags);
  // The operator words and TRUE and FALSE are in the grammar of the page.
  const std::string text = config_page().section_text("FILTER EXPRESSIONS");
  for (const std::string& w : words) {
    EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + w + "\\b"))) << w;
  }
}

// The action words of rule lines: each has its entry in ACTIONS, and each
// entry is an action word the parser reads.
TEST(DocsMatch, ActionWordsAreTheParsersOwn) {
  const std::vector<const char*>& words = action_words();
  ASSERT_TRUE(std::find(words.begin(), words.end(), std::string_view("BOUNCE")) != words.end());
  std::set<std::string> documented;
  for (const std::string& tag : config_page().tags("ACTIONS")) documented.insert(first_word(tag));
  EXPECT_EQ(documented, std::set<std::string>(words.begin(), words.end()));
  // Every %-code the page names is one the program knows.
  const std::string text = config_page().section_text("ACTIONS");
  for (const std::string& code : regex_captures(text, R"((%[a-z%]))")) {
    EXPECT_EQ(unknown_percent_code(code, true), "") << code;
  }
}

// The options --help lists are the ones the page describes, and each of
// them is accepted.
TEST(DocsMatch, OptionsOfTheHelpTextAreDocumented) {
  TempDir dir;
  RunResult help = run_quorvel(dir.path(), {"--help"});
  ASSERT_EQ(help.exit_code, 0);
  std::set<std::string> program;
  for (const std::string& line : help.lines()) {
    for (const std::string& o : regex_captures(line, R"((?:^|\s)(--?[a-z][-a-z]*))")) {
      program.insert(o);
    }
  }
  ASSERT_TRUE(program.count("--dry-run")) << help.out;
  std::set<std::string> documented;
  for (const std::string& tag : command_page().tags("OPTIONS")) {
    for (const std::string& name : split_top_level(tag, ',')) documented.insert(trimmed(name));
  }
  EXPECT_EQ(documented, program);
  // Each is taken as an option, not as the name of a configuration.
  for (const std::string& option : program) {
    RunResult r = run_quorvel(dir.path(), {option});
    EXPECT_EQ(r.out.find("Unknown option"), std::string::npos) << option << ": " << r.out;
    EXPECT_EQ(r.out.find("Unable to open"), std::string::npos) << option << ": " << r.out;
  }
}

TEST(DocsMatch, FatalMessagesAndWarningsAreDocumentedAsWritten) {
  std::vector<MessageForm> fatal = message_forms({"error", "console_fatal", "refuse"});
  std::vector<MessageForm> warnings = message_forms({"warning", "console_warning"});
  auto has = [](const std::vector<MessageForm>& forms, const std::string& text) {
    return std::any_of(forms.begin(), forms.end(),
                       [&](const MessageForm& f) { return f.shown == text; });
  };
  ASSERT_TRUE(has(fatal, "Please set priority.") && has(fatal, "unable to open messagebase - ..."))
      << "the error(...) calls were not found";
  ASSERT_TRUE(has(warnings, "Log filename not defined")) << "the warning calls were not found";

  EXPECT_EQ(joined(unmatched(fatal, command_page().tags("DIAGNOSTICS", "Fatal messages"))), "");
  EXPECT_EQ(joined(unmatched(warnings, command_page().tags("DIAGNOSTICS", "Warnings"))), "");

  // The configuration page quotes the validation messages where it
  // describes the settings they are about.
  std::string config_text;
  for (const ManLine& l : config_page().lines()) config_text += l.text + "\n";
  for (const MessageForm& form : fatal) {
    if (form.where != "config.cpp" || form.shown.find("...") != std::string::npos) continue;
    EXPECT_NE(config_text.find(form.shown), std::string::npos) << form.shown;
  }
}

TEST(DocsMatch, EveryLogMarkIsDocumentedAndNoOther) {
  std::set<unsigned char> program = log_marks();
  ASSERT_TRUE(program.count('b') && program.count(0xF9) && program.count('!'))
      << "the marks of the note/show calls and entry forms were not found";
  std::set<unsigned char> documented;
  for (const std::string& tag : command_page().tags("LOG FILE", "Marks")) {
    unsigned char mark = 0;
    EXPECT_TRUE(documented_mark(tag, mark)) << "not a mark: " << tag;
    documented.insert(mark);
  }
  EXPECT_EQ(documented, program);
}

TEST(DocsMatch, EnvironmentVariablesAreTheOnesTheProgramReads) {
  std::set<std::string> program;
  for (const std::string& file : product_sources()) {
    for (const std::string& name :
         regex_captures(without_comments(read_file(file)), R"re(\bgetenv\(\s*"([^"]+)")re")) {
      program.insert(name);
    }
  }
  std::vector<std::string> tags = command_page().tags("ENVIRONMENT");
  EXPECT_EQ(std::set<std::string>(tags.begin(), tags.end()), program);
}

TEST(DocsMatch, VersionTagsAndBannerAreThoseOfTheBuild) {
  for (const ManPage* page : {&command_page(), &config_page()}) {
    std::vector<std::string> title = page->title_args();
    ASSERT_GE(title.size(), 4u);
    EXPECT_EQ(title[3], std::string("Quorvel ") + QUORVEL_VERSION);
  }
  std::string log = command_page().section_text("LOG FILE");
  EXPECT_NE(log.find(kShortTag), std::string::npos) << kShortTag;
  EXPECT_NE(log.find(kLongTag), std::string::npos) << kLongTag;
  // Wherever a page shows a tag, it is this build's.
  for (const ManPage* page : {&command_page(), &config_page()}) {
    std::string text;
    for (const ManLine& l : page->lines()) text += l.text + "\n";
    for (const std::string& v : regex_captures(text, R"(\bQV ([^\s,]+))")) {
      EXPECT_EQ("QV " + v, kShortTag);
    }
    for (const std::string& t : regex_captures(text, R"(\b(Quorvel/\w+ [^\s,]+))")) {
      EXPECT_EQ(t, kLongTag);
    }
  }
  std::string banner = std::string(kLongTag) + ", " + kCredit;
  EXPECT_NE(command_page().section_text("CONSOLE OUTPUT").find(banner), std::string::npos) << banner;
}

// ---------------------------------------------------------------------------
// The example configurations.

std::vector<std::string> example_configs() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kSource + "/examples/configs")) {
    if (entry.path().extension() == ".cfg") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> file_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The raw value of every line of a keyword, comment and outer blanks removed,
// in its original letter case.
std::vector<std::string> raw_values(const std::string& text, const std::string& keyword) {
  std::vector<std::string> values;
  for (const std::string& line : file_lines(text)) {
    std::string code = strip_comment('\t', ShortString(line)).str();
    if (upper_case(ShortString(code)).view().starts_with(keyword + " ")) {
      values.push_back(trimmed(code.substr(keyword.size() + 1)));
    }
  }
  return values;
}

TEST(ExampleConfigs, PassValidationAndEveryLineAndRuleTakesEffect) {
  std::vector<std::string> files = example_configs();
  ASSERT_FALSE(files.empty());
  std::set<std::string> keywords = config_keywords();
  std::set<std::string> words = priority_words();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    MoverConfig c;
    for (const std::string& line : file_lines(read_file(file))) {
      // Every line that is not blank or a comment is a setting: a misspelt
      // keyword would be ignored without a message.
      std::string code = trimmed(strip_comment('\t', ShortString(line)).str());
      if (!code.empty()) {
        std::string upper = upper_case(ShortString(code)).str();
        EXPECT_TRUE(keywords.count(first_word(upper)) && upper.size() > first_word(upper).size())
            << "a line that is no setting: " << line;
      }
      parse_config_line(ShortString(line), c);
    }
    // What the program's own validation asks for.
    EXPECT_FALSE(c.netmail_areas.empty());
    EXPECT_FALSE(c.priority[0].empty());
    EXPECT_FALSE(c.use_last_read && c.user_number == 0);
    EXPECT_TRUE(c.overflowed.empty());

    std::set<std::string> tried;
    for (const ShortString& w : c.priority) {
      if (w.empty()) break;
      EXPECT_TRUE(words.count(w.str())) << "not a priority word: " << w.str();
      tried.insert(w.str());
    }
    // A rule of a kind that PRIORITY does not name can never match.
    EXPECT_TRUE(c.to_rules.empty() || tried.count("TO"));
    EXPECT_TRUE(c.from_rules.empty() || tried.count("FROM"));
    EXPECT_TRUE(c.to_addr_rules.empty() || tried.count("TOADDR"));
    EXPECT_TRUE(c.from_addr_rules.empty() || tried.count("FROMADDR"));
    EXPECT_TRUE(c.not_touch_names.empty() || tried.count("NOT_TOUCH"));
    EXPECT_TRUE(c.filter_rules.empty() || tried.count("FILTER"));
    EXPECT_EQ(c.bad_filter_line, 0) << c.bad_filter.expected.str() << " at `"
                                    << c.bad_filter.rest.str() << "`";

    EXPECT_EQ(c.bad_action_line, 0) << c.bad_action.expected.str() << " at `"
                                    << c.bad_action.rest.str() << "`";
    auto usable_area = [](const ShortString& d) {
      return d.size() > 1 && area_kind_of(d) != AreaKind::unknown;
    };
    // One destination, or an action list whose areas are all areas.
    auto usable_destination = [&usable_area](const ShortString& d) {
      std::vector<Action> actions;
      ActionError error;
      const std::string upper = upper_case(d).str();
      if (is_action_list(upper)) {
        if (!parse_actions(upper, d.view(), actions, error)) return false;
        return std::all_of(actions.begin(), actions.end(), [&](const Action& a) {
          return a.area.empty() || usable_area(a.area);
        });
      }
      return upper_case(d) == "KILL" || usable_area(d);
    };
    for (const ShortString& area : c.netmail_areas) {
      EXPECT_TRUE(area.size() > 1 && area_kind_of(area) != AreaKind::unknown) << area.str();
    }
    for (const auto* rules : {&c.to_rules, &c.from_rules}) {
      for (const NameRule& r : *rules) {
        EXPECT_FALSE(r.name.empty());
        EXPECT_TRUE(usable_destination(r.destination)) << r.name.str() << ": " << r.destination.str();
      }
    }
    for (const FilterRule& r : c.filter_rules) {
      EXPECT_TRUE(usable_destination(r.destination)) << r.expression.str() << ": "
                                                      << r.destination.str();
    }
    for (const auto* rules : {&c.to_addr_rules, &c.from_addr_rules}) {
      for (const AddressRule& r : *rules) {
        // A rule without a zone switches off itself and the rest of its list.
        EXPECT_NE(r.address.zone, 0) << r.destination.str();
        EXPECT_TRUE(usable_destination(r.destination)) << r.destination.str();
      }
    }
  }
}

// Each example runs to a normal end on empty areas laid out as a node has
// them: names in lower case, the directories its comments say must exist
// (that of the log, and the inbox).
// Absolute /var/... paths are moved below a temporary directory; the DOS
// paths of the Windows example are relative to the run's working directory.
// The configuration the package installs as /etc/quorvel/quorvel.cfg (the
// head and the Linux node example, as cmake/package.cmake puts them
// together) does what its comments say, on an inbox with a reply of a
// robot to the sysop, the sysop's mail, mail to the name NOT_TOUCH keeps
// and mail for nobody.
TEST(ExampleConfigs, TheInstalledConfigurationDoesWhatItsCommentsSay) {
  TempDir dir;
  std::string text = read_file(kSource + "/packaging/quorvel.cfg.head") +
                     read_file(kSource + "/examples/configs/linux-node.cfg");
  for (std::size_t at = 0; (at = text.find("/var/", at)) != std::string::npos;) {
    text.replace(at, 5, dir.path() + "/var/");
    at += dir.path().size() + 5;
  }
  write_file(dir.file("quorvel.cfg"), text);
  make_dirs(dir.file("var/log/ftn"));
  const std::string inbox = "M" + dir.file("var/spool/ftn/netmail");
  AreaMessage robot = netmail("Sysop", "0000aaaa");
  robot.from = "AreaFix";
  robot.subject = "Re: your request";
  AreaMessage private_mail = netmail("Sysop Private", "0000cccc");
  write_messages(dir.path(), inbox,
                 {robot, netmail("Sysop", "0000bbbb"), private_mail, netmail("Carol", "0000dddd")});

  RunResult r = run_quorvel(dir.path(), {"quorvel.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The robot's reply is killed, not filed for the sysop; the sysop's mail
  // is moved to the JAM area; the NOT_TOUCH name and mail for nobody stay.
  std::vector<std::string> sysop;
  for (const AreaMessage& m : read_all(dir.path(), "J" + dir.file("var/spool/ftn/jam/sysop"))) {
    sysop.push_back(m.subject);
  }
  EXPECT_EQ(sysop, (std::vector<std::string>{"about 0000bbbb"}));
  std::vector<std::string> left;
  for (const AreaMessage& m : read_all(dir.path(), inbox)) left.push_back(m.to);
  EXPECT_EQ(left, (std::vector<std::string>{"Sysop Private", "Carol"}));
  // The log says so, message by message.
  const std::string log = read_file(dir.file("var/log/ftn/quorvel.log"));
  EXPECT_NE(log.find(" QV 1.08b2 Found mail from `AREAFIX`\r\n# "), std::string::npos) << log;
  EXPECT_NE(log.find(" QV 1.08b2 Message 1 of " + inbox +
                     ": from AreaFix (2:5020/100) to Sysop (2:5020/1), subject \"Re: your "
                     "request\", MSGID 2:5020/100 0000aaaa\r\n- "),
            std::string::npos)
      << log;
}

TEST(ExampleConfigs, RunToANormalEndOnEmptyAreas) {
  platform::set_env(nullptr);
  for (const std::string& file : example_configs()) {
    SCOPED_TRACE(file);
    TempDir dir;
    std::string text = read_file(file);
    std::string moved;
    for (std::size_t pos = 0;;) {
      std::size_t hit = text.find("/var/", pos);
      moved += text.substr(pos, hit - pos);
      if (hit == std::string::npos) break;
      moved += dir.path() + "/var/";
      pos = hit + 5;
    }
    auto on_disk = [&](std::string path) {  // where a node keeps what the path names
      std::replace(path.begin(), path.end(), '\\', '/');
      return path.starts_with("/") ? dir.path() + lower(path) : dir.file(lower(path));
    };

    MoverConfig c;
    for (const std::string& line : file_lines(text)) parse_config_line(ShortString(line), c);
    for (const char* keyword : {"LOG", "DUPEFILE"}) {
      for (const std::string& file : raw_values(text, keyword)) {
        make_dirs(fs::path(on_disk(file)).parent_path().string());
      }
    }
    std::vector<std::string> scanned;
    for (const std::string& id : raw_values(text, "NETMAIL")) {
      std::string path = on_disk(id.substr(1));
      if (area_kind_of(ShortString(id)) == AreaKind::msg) {
        make_dirs(path);
      } else {
        make_dirs(fs::path(path).parent_path().string());
        MessageBasePtr base;
        ASSERT_TRUE(open_or_create_message_base(ShortString(id.substr(0, 1) + path), base));
        close_message_base(base);
        // The directory of the stored-MSGID file is the run's to make.
      }
      // Shown as on disk (a relative path as the run is given it).
      std::string shown = path.starts_with(dir.path() + "/") && !id.starts_with(id.substr(0, 1) + "/")
                              ? path.substr(dir.path().size() + 1)
                              : path;
      scanned.push_back("Scanning " + shown);
    }
    write_file(dir.file("example.cfg"), moved);
    // The programs of EXEC actions are the node's: here each one ends at
    // once with exit code 0.
    auto make_programs = [&dir](const auto& rules) {
      for (const auto& rule : rules) {
        for (const Action& a : rule.actions) {
          if (a.kind != ActionKind::exec || a.words.empty()) continue;
          ASSERT_TRUE(a.words[0].starts_with(dir.path())) << a.words[0];
          make_dirs(fs::path(a.words[0]).parent_path().string());
          write_file(a.words[0], "#!/bin/sh\nexit 0\n");
          fs::permissions(a.words[0], fs::perms::owner_all);
        }
      }
    };
    {
      MoverConfig moved_config;
      for (const std::string& line : file_lines(moved)) {
        parse_config_line(ShortString(line), moved_config);
      }
      make_programs(moved_config.to_rules);
      make_programs(moved_config.from_rules);
      make_programs(moved_config.to_addr_rules);
      make_programs(moved_config.from_addr_rules);
      make_programs(moved_config.filter_rules);
    }

    // The check understands every line of it.
    RunResult check = run_quorvel(dir.path(), {"--check", "example.cfg"});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    ASSERT_FALSE(check.lines().empty());
    EXPECT_EQ(check.lines().back(), "example.cfg: every line is understood.");

    RunResult r = run_quorvel(dir.path(), {"example.cfg"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> out = r.lines();
    for (const std::string& line : out) {
      EXPECT_FALSE(line.starts_with("Error: ") || line.starts_with("Warning: ")) << line;
    }
    std::vector<std::string> scanning;
    std::copy_if(out.begin(), out.end(), std::back_inserter(scanning),
                 [](const std::string& l) { return l.starts_with("Scanning "); });
    EXPECT_EQ(scanning, scanned);

    // The log is where LOG says, under the name the run gave it.
    for (const std::string& log : raw_values(text, "LOG")) {
      fs::path name = on_disk(log);
      std::vector<std::string> entries = list_dir(name.parent_path().string());
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(lower(entries[0]), name.filename().string());
      std::vector<std::string> lines = log_lines((name.parent_path() / entries[0]).string());
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), std::string("e <stamp> ") + kShortTag + " End work.");
    }
  }
}

}  // namespace
}  // namespace qv::test
