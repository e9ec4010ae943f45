// The locks of an open file on POSIX (area_lock.cpp, update_lock.cpp), for
// the file system of this layer (files.cpp). Each gives 0 or the DOS-style
// number of its failure (5 while another open holds the lock).
#pragma once

namespace qv::platform {

// The busy mark: a write lock on the first byte (platform.h, File).
int lock_first_byte(int fd, int wait_seconds);
// The update lock on a byte far behind any content.
int lock_updates(int fd, int wait_seconds);
void unlock_updates(int fd);

}  // namespace qv::platform
