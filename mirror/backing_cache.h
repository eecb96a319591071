// Copies on a FUSE file system (exFAT or NTFS through their FUSE drivers)
// refuse direct reads, and their driver reads its disk through the system's
// cache: dropping the copy's own cached pages is not enough for a read-back
// to reach the disk, the disk's cached pages must go too.
#pragma once

#include <string>
#include <vector>

namespace mirror {

// Drops the cached pages of the disk (or image file) behind the FUSE file
// system that holds `fd`; does nothing on any other file system. Where that
// disk cannot be opened, the file system's mount point is kept for
// EndReadBacks().
void DropBackingCache(int fd);

// Whether `fd` lies on a FUSE file system.
bool OnFuse(int fd);

// Closes what DropBackingCache opened and gives the mount points whose disk it
// could not reach, each once: copies there were read back through the cache.
std::vector<std::string> EndReadBacks();

}  // namespace mirror
