// How the POSIX layer reaches a file without following a link that the
// owner of a spool could have planted (checked_walk.cpp).
//
// The rules, the same for every file the program opens, creates, renames,
// deletes or lists:
//   - The directories on the way are opened one by one, each from the
//     descriptor of the one before (openat, O_NOFOLLOW). A symbolic link
//     among them is followed only when it belongs to root or to the user
//     the program runs as: such links are the sysop's (nobody else can make
//     one that belongs to them); any other user's link is refused.
//   - The file itself (the last component) is never a link: it is opened
//     with O_NOFOLLOW, and a link there is refused whoever made it.
//   - It is opened with O_NONBLOCK, so that a FIFO or a device cannot hold
//     the open, and checked with fstat afterwards: a regular file, with one
//     link, that belongs to the owner of its directory or to the user the
//     program runs as. Anything else is refused (a directory stays error 5
//     with EISDIR, as before).
//   - A new file is made with O_EXCL, mode 0644; a new directory with mode
//     0755 (the umask can only take bits away). Made by root in a directory
//     that belongs to another user, it is given to that user and the
//     directory's group, so that a root run does not leave the spool's
//     owner files it cannot write.
// A refusal sets errno to EACCES and notes the reason (refused_code), which
// last_system_error and system_error_text then give.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qv::platform {

// What was wrong with a refused file.
enum class Refusal {
  none,
  link,          // the file itself is a symbolic link
  link_on_way,   // a directory on the way is another user's symbolic link
  not_regular,   // a FIFO, a device, a socket
  hard_link,     // more than one link
  owner,         // another owner than its directory's and the program's
};

// The system error code that stands for the last refusal (outside the range
// of errno values), 0 when nothing was refused since it was last noted.
int refused_code();
// The code of a refusal noted since the last walk began (open_parent,
// open_directory), and clears it; 0 when there was none.
int take_refusal();
// Remembers a refusal of `name` and gives its code.
int note_refusal(Refusal why, const std::string& name, const struct stat* st = nullptr,
                 uid_t directory_owner = 0);
// True for a code that note_refusal gave.
bool is_refused_code(int code);
// The text for such a code: the file named, and why it was refused.
std::string refusal_text(int code);

// A descriptor of the directory that holds the last component of `native`,
// reached by the rules above (O_PATH where the system has it), and that
// component in `last` ("" when native ends with '/'). -1 on failure with
// errno set (EACCES after a refusal, which is noted; ENOTDIR when a
// directory on the way is missing or no directory).
int open_parent(const std::string& native, std::string& last);
// A descriptor of the directory `native` itself, every component reached by
// the rules above; `readable` gives one that can be listed and synced
// (O_RDONLY), else a path descriptor. -1 on failure with errno set.
int open_directory(const std::string& native, bool readable);

// Opens `last` in the directory `dir` with `flags` (O_NOFOLLOW and
// O_NONBLOCK added; O_NONBLOCK is cleared again afterwards) and checks it
// by the rules above; `shown` names it in a refusal. O_CREAT without
// O_EXCL tries O_EXCL first and opens the existing file (checked) when it
// is there; with O_CREAT a file made new is mode 0644 and given the
// directory's owner as said above, and *made (when given) tells whether it
// was made. -1 on failure with errno set.
int open_checked_at(int dir, const std::string& last, int flags, const std::string& shown,
                    bool* made = nullptr);
// The same in one system call (openat2 with RESOLVE_NO_SYMLINKS) where
// there is no link on the path at all and the file opens; kUndecided
// where it does not (a link somewhere, a missing name, a FIFO without a
// reader, no openat2): open_parent and open_checked_at then tell why.
constexpr int kUndecided = -2;
int open_checked_fast(const std::string& native, int flags, bool* made = nullptr);
// open_checked_fast, else open_parent and open_checked_at.
int open_checked(const std::string& native, int flags, bool* made = nullptr);

// Gives a file or directory made by root in `dir` the owner and group of
// `dir` when another user owns it. fd, or else `last` in dir.
void adopt_directory_owner(int dir, int fd, const std::string& last);

}  // namespace qv::platform
