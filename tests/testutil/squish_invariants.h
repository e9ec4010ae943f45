// The invariants of a Squish area, checked on its files as they lie on the
// disk (read raw, field by field with the layout helpers of
// msgbase/squish/squish_layout.h, not through SquishBase):
//
// - the base header's message_total and high_message equal the number of
//   live index records (those whose frame offset is not 0), and its
//   next_unique_id is above every live record's number;
// - frames follow one another from the end of the base header to the end
//   of the data file, each header whole with the frame signature, no frame
//   running past the end; end_of_file is where the last one ends;
// - both chains (message chain, free chain) are well-formed: every link
//   leads to the start of a frame of the chain's kind, each frame's
//   prev_link names the frame before it, no chain comes back to a frame it
//   passed, and the base header names the first and the last frame;
// - every frame is on a chain;
// - every live record names a message frame on the message chain, which
//   holds only frames live records name, in the order of the index; no two
//   live records name one frame or carry one number.
//
// squish_kill_state says which of the broken invariants a killed run may
// leave behind with the order in which SquishBase writes (see there), for
// the next open to mend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

enum class SquishRule {
  readable,     // the base header cannot be read, or the index ends in a partial record
  counts,       // message_total or high_message is not the number of live records
  next_number,  // next_unique_id is not above every live record's number
  layout,       // where the frames do not follow one another inside the data file
  end_of_file,  // end_of_file is not where the last frame ends
  link,         // a chain link that leads to no frame of the chain's kind, or back (a loop)
  back_link,    // a frame whose prev_link does not name the frame its chain came from
  chain_end,    // the base header names another frame as the last of a chain
  on_no_chain,  // a frame that no chain holds
  unnamed,      // a frame on the message chain that no live record names
  unlinked,     // a live record whose message frame is not on the message chain
  record,       // a live record that names no message frame, a frame or a number another names
  order,        // the message chain does not follow the index
};

const char* squish_rule_name(SquishRule rule);

struct SquishViolation {
  SquishRule rule = SquishRule::readable;
  char chain = 0;          // 'm' or 'f' for the rules about one chain, else 0
  std::uint32_t frame = 0;  // the frame it is about, 0 for none
  std::string text;
};

struct SquishCheck {
  std::vector<SquishViolation> violations;
  std::uint64_t data_size = 0;
  std::uint32_t message_total = 0;
  std::uint32_t high_message = 0;
  std::uint32_t next_unique_id = 0;
  std::uint32_t end_of_file = 0;
  std::uint32_t live_records = 0;
  std::uint32_t highest_number = 0;   // of the live records
  std::vector<std::uint32_t> frames;  // the offsets of the frames found, in file order

  bool ok() const { return violations.empty(); }
  std::size_t count(SquishRule rule) const;
  std::size_t count(SquishRule rule, char chain) const;
  // One line per violation: "rule: text".
  std::string text() const;
};

// Checks an area given the bytes of its data file and of its index file.
SquishCheck check_squish_bytes(const std::string& data, const std::string& index);
// The same for the files at these paths (native paths, as on the disk),
// read through the file layer. A file that cannot be read is a `readable`
// violation.
SquishCheck check_squish_files(const std::string& data_path, const std::string& index_path);

// What a run killed at any moment may leave, and nothing else:
// - counts one off the live records (the one message being stored or
//   deleted), and next_unique_id still the number of a message being
//   stored;
// - at most one frame on no chain (a frame being stored, taken from the
//   free chain or given up), and end_of_file at its start when it is the
//   last frame of the file;
// - at most one live record whose frame is not yet on the message chain;
// - per chain, at most one frame whose prev_link, or a base header whose
//   last frame, is one step behind (the frame being linked or given up);
// - when `deletes` is true, any number of frames on the message chain that
//   no record names (those of messages deleted since the area was opened,
//   given up when it is closed).
// Never a layout, link, order or record violation. Returns why the state
// is not one of these, "" when it is.
std::string squish_kill_state(const SquishCheck& check, bool deletes);

}  // namespace qv::test
