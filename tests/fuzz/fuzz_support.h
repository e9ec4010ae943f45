// Shared pieces of the fuzz targets and of the seed generator: the byte
// container that carries the files of one area in a single input, the
// files in memory an input's area is laid out in (nothing of it touches the
// disk), and the read-only walk over an opened area.
//
// Container of a JAM or Squish area (a fixed list of N files):
//
//   byte 0         bit i set: file i is absent (not written at all)
//   bytes 1..4     user number for the last-read look-ups, int32 LE
//   then N - 1     uint16 LE lengths of files 0 .. N-2, each cut to what is
//                  left of the input
//   then           the bytes of file 0, file 1, ...; the last file takes
//                  whatever remains
//
// Container of a *.MSG area (a directory of named files):
//
//   byte 0         number of files (taken modulo 17)
//   bytes 1..4     user number, int32 LE
//   then per file  uint16 LE name code, uint16 LE length: code 0 is the
//                  "lastread" file, 65535 a file named NOTES.MSG, any other
//                  code n the message file n.MSG
//   then           the bytes of the files in that order, each length cut to
//                  what is left; bytes behind the last file are ignored
//
// A short input simply yields fewer or empty files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/memory_files.h"
#include "msgbase/message_base.h"

namespace qv::fuzz {

struct AreaFile {
  std::string name;     // file name inside the area's directory
  std::string bytes;
  bool present = true;  // false: the file is not written
};

struct AreaImage {
  std::int32_t user = 0;
  std::vector<AreaFile> files;
};

// The fixed file names of a JAM or Squish area called AREA.
std::vector<std::string> jam_file_names();     // AREA.JHR, AREA.JDX, AREA.JDT, AREA.JLR
std::vector<std::string> squish_file_names();  // AREA.SQD, AREA.SQI, AREA.SQL
constexpr const char* kAreaBaseName = "AREA";

// Name code of a *.MSG directory entry, and back.
constexpr std::uint16_t kLastreadCode = 0;
constexpr std::uint16_t kNotesCode = 65535;
std::string msgdir_file_name(std::uint16_t code);
// nothing for a name the container cannot express
std::optional<std::uint16_t> msgdir_name_code(const std::string& name);

AreaImage unpack_fixed(const std::uint8_t* data, std::size_t size,
                       const std::vector<std::string>& names);
std::string pack_fixed(const AreaImage& image);  // files in the order of names
AreaImage unpack_msgdir(const std::uint8_t* data, std::size_t size);
std::string pack_msgdir(const AreaImage& image);

// The directory the areas of an input lie in, as a DOS path of the files in
// memory: a JAM or Squish area is kAreaDir\AREA.*, with the directory
// kAreaDir\AREA beside it for its stored-MSGID file; a *.MSG area is the
// directory kAreaDir\AREA.
constexpr const char* kAreaDir = "\\FUZZ";
std::string area_id(char kind);  // "J\FUZZ\AREA", "S\FUZZ\AREA", "M\FUZZ\AREA"
// The files in memory behind the stream entries, installed on first use.
MemoryFiles& memory_files();
// Removes every file in memory, then writes the image's present files into
// the area of `kind` ('J', 'S' or 'M').
void lay_out(char kind, const AreaImage& image);

struct WalkCounts {
  int visited = 0;         // messages the forward walk made current
  int read = 0;            // successful read_message calls
  int kludges_read = 0;    // successful read_message_kludges calls
  int text_bytes = 0;      // text bytes of the messages read
};

// Walks an open area without writing anything: the last-read look-ups, the
// forward walk from message 1 with every read_message and
// read_message_kludges, the getters and the text lines of both and the
// control-line searches of the whole text, then a bounded backward walk. `limit` bounds the messages visited: an area
// made of `limit` input bytes cannot hold more, so a walk that goes on is a
// fault. Each broken promise of the interface ends the process with a
// message on standard error (abort), which libFuzzer reports as a crash.
WalkCounts walk_area(MessageBase& base, std::int32_t user, std::size_t limit);

// Prints `what` and aborts when `ok` is false.
void require(bool ok, const char* what);

}  // namespace qv::fuzz
