// A temporary directory for one test, removed with everything in it when the
// test ends, and small file helpers for fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string file(const std::string& relative) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);
void make_dirs(const std::string& path);
// Names of the entries of a directory (without "." and ".."), sorted.
std::vector<std::string> list_dir(const std::string& path);

// Sets an environment variable for the scope, and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_old_ = false;
  std::string old_;
};

// Runs fn with the working directory set to dir, then restores it.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string saved_;
};

}  // namespace qv::test
