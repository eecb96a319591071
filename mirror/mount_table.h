// What the system's mount table says of one mounted file system.
#pragma once

#include <sys/types.h>

#include <string>

namespace mirror {

struct MountEntry {
  std::string mount;   // where it is mounted
  std::string type;    // "ext4", "fuseblk", "fuse.sshfs", ...
  std::string source;  // "/dev/sdb1", "host:/share", ...
};

// The mount table's entry for the file system numbered `device`; all empty
// when there is none.
MountEntry MountOf(dev_t device);

}  // namespace mirror
