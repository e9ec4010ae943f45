/*
 * Starts a program in a given directory, collects its exit code and output, and normalises texts
 * that differ between builds. run_program and BackgroundRun share spawn, which forks, redirects
 * the descriptors and executes the binary, directly or behind a runner. run_program waits and then
 * reads two temporary files; BackgroundRun leaves its output descriptor to the caller and keeps
 * the exit code once the child is reaped. The remaining functions take their platform from the
 * environment and not from the binary itself.
 */
#include "tests/testutil/run_binary.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/testutil/temp_dir.h"

namespace qv::test {

namespace {

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

bool looks_like_stamp(const std::string& line) {
  // "m DD Mon YY HH:MM:SS ..." : the stamp starts at index 2, 18 characters.
  if (line.size() < 21 || line[1] != ' ' || line[20] != ' ') return false;
  return line[4] == ' ' && line[8] == ' ' && line[11] == ' ' && line[14] == ':' && line[17] == ':';
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string w; in >> w;) result.push_back(w);
  return result;
}

// Signal deaths are mapped above 128, as a shell does: signal 11 gives 139.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the program in cwd with standard input from /dev/null and the
// given descriptors as standard output and standard error, with the extra
// environment variables set.
pid_t spawn(const Program& program, const std::string& cwd, const std::vector<std::string>& args,
            int out_fd, int err_fd, const Environment& env = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // A failed chdir ends the child with 126 and a failed exec with 127, so both reach the test as
    // exit codes. _exit keeps the child from flushing stdio buffers or running exit handlers
    // copied from the test process. As the directory changes first, a relative binary path is
    // resolved against cwd.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    std::vector<char*> argv;
    for (const std::string& w : program.runner) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(program.binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A bare binary is taken as a path; a runner such as "wine" is looked up in PATH, with the
    // binary as its first argument.
    if (program.runner.empty()) {
      ::execv(program.binary.c_str(), argv.data());
    } else {
      ::execvp(argv[0], argv.data());
    }
    ::_exit(127);
  }
  return pid;
}

}  // namespace

std::vector<std::string> RunResult::lines() const {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    // A last piece without a newline is kept as it stands. "a\r\n\nb" gives "a", "" and "b": blank
    // lines in the middle survive.
    if (nl == std::string::npos) {
      result.push_back(out.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && out[end - 1] == '\r') --end;
    result.push_back(out.substr(start, end - start));
    start = nl + 1;
  }
  return result;
}

// A variable that is set but empty counts as unset and falls back to the path compiled in.
std::string quorvel_binary() {
  std::string env = env_or_empty("QUORVEL_BINARY");
  if (!env.empty()) return env;
  return QUORVEL_BINARY;
}

Program quorvel_program() { return {quorvel_binary(), words(env_or_empty("QUORVEL_RUNNER"))}; }

Program other_program() {
  return {env_or_empty("QUORVEL_OTHER_BINARY"), words(env_or_empty("QUORVEL_OTHER_RUNNER"))};
}

RunResult run_program(const Program& program, const std::string& cwd,
                      const std::vector<std::string>& args) {
  return run_program(program, cwd, args, {});
}

RunResult run_program(const Program& program, const std::string& cwd,
                      const std::vector<std::string>& args, const Environment& env) {
  // Both outputs go to files that are read after the child ends: the
  // outputs are small, and a helper the runner leaves behind (a Windows
  // emulator's server, say) cannot hold a pipe open.
  char out_name[] = "/tmp/quorvel-out-XXXXXX";
  char err_name[] = "/tmp/quorvel-err-XXXXXX";
  int out_fd = ::mkstemp(out_name);
  int err_fd = ::mkstemp(err_name);
  RunResult r;
  pid_t pid = spawn(program, cwd, args, out_fd, err_fd, env);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = exit_code_of(status);
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  // The child wrote through the same open file description, which left the shared offset at the
  // end of its output; without the rewind above, drain would read nothing.
  r.out = drain(out_fd);
  r.err = drain(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  ::unlink(out_name);
  ::unlink(err_name);
  return r;
}

RunResult run_quorvel(const std::string& cwd, const std::vector<std::string>& args) {
  return run_program(quorvel_program(), cwd, args);
}

RunResult run_quorvel(const std::string& cwd, const std::vector<std::string>& args,
                      const Environment& env) {
  return run_program(quorvel_program(), cwd, args, env);
}

BackgroundRun::BackgroundRun(const std::string& cwd, const std::vector<std::string>& args,
                             int out_fd) {
  int null_fd = ::open("/dev/null", O_WRONLY);
  pid_ = spawn(quorvel_program(), cwd, args, out_fd, null_fd);
  ::close(null_fd);
}

BackgroundRun::~BackgroundRun() { wait(); }

bool BackgroundRun::ended(int* exit_code) {
  if (pid_ > 0) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. Once it is reaped, pid_ becomes
    // -1, so later calls of ended, wait or the destructor use the stored code and do not wait for
    // a pid that is gone.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = exit_code_of(status);
    pid_ = -1;
  }
  *exit_code = exit_code_;
  return true;
}

int BackgroundRun::wait() {
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = exit_code_of(status);
    pid_ = -1;
  }
  return exit_code_;
}

bool binary_is_windows() { return env_or_empty("QUORVEL_EXPECT_PLATFORM") == "WIN32"; }

std::string expected_long_tag() {
  return std::string("Quorvel/") + (binary_is_windows() ? "WIN32" : "LNX") + " 1.08b2";
}

std::string expected_banner() {
  return expected_long_tag() + ", netmail sorter for JAM, Squish and *.MSG areas";
}

std::string console_line_end() { return binary_is_windows() ? "\r\n" : "\n"; }

std::vector<std::string> with_expected_reasons(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& expected) {
  if (!binary_is_windows()) return lines;
  std::vector<std::string> result = lines;
  for (std::size_t i = 0; i < result.size() && i < expected.size(); ++i) {
    const std::size_t got_at = result[i].rfind(": ");
    const std::size_t want_at = expected[i].rfind(": ");
    if (got_at == std::string::npos || want_at == std::string::npos) continue;
    // The parts before the last ": " must be equal and the actual reason must not be empty. "open
    // X, status 2: File not found" is replaced by "open X, status 2: No such file or directory",
    // but a line with status 3 stays and fails the comparison.
    if (result[i].compare(0, got_at, expected[i], 0, want_at) == 0 &&
        got_at + 2 < result[i].size()) {
      result[i] = expected[i];
    }
  }
  return result;
}

std::vector<std::string> log_lines(const std::string& path) { return log_lines_of(read_file(path)); }

std::vector<std::string> log_lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Characters 2 to 19 go and the blank at 20 stays: "+ 05 Mar 24 10:11:12 Begin" becomes "+
    // <stamp> Begin". Lines of another shape pass through unchanged.
    if (looks_like_stamp(line)) line = line.substr(0, 2) + "<stamp>" + line.substr(20);
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace qv::test
