// Copies on a FUSE file system: the disk behind it has its cached pages
// dropped before a copy is read back.
#include "mirror/backing_cache.h"

#include "mirror/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <map>
#include <mutex>

#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif

namespace mirror {
namespace {

struct Backing {
  int fd = -1;        // the disk or image file, where it could be opened
  std::string mount;  // where the file system is mounted
};

std::mutex lock;
std::map<dev_t, Backing> backings;  // for the run under way

// The disk or image file behind the file system numbered `device`, opened
// where it can be.
Backing Find(dev_t device) {
  const MountEntry entry = MountOf(device);
  Backing found{-1, entry.mount};
  const int fd = entry.source.empty() ? -1 : ::open(entry.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
    found.fd = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
  return found;
}

}  // namespace

bool OnFuse(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == FUSE_SUPER_MAGIC;
}

void DropBackingCache(int fd) {
  struct stat st;
  if (!OnFuse(fd) || ::fstat(fd, &st) != 0) return;
  std::lock_guard<std::mutex> guard(lock);
  auto [it, added] = backings.try_emplace(st.st_dev);
  if (added) it->second = Find(st.st_dev);
  Backing& backing = it->second;
  if (backing.fd >= 0 && ::posix_fadvise(backing.fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    ::close(backing.fd);
    backing.fd = -1;
  }
}

std::vector<std::string> EndReadBacks() {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<std::string> unreached;
  for (auto& [device, backing] : backings) {
    if (backing.fd >= 0) {
      ::close(backing.fd);
    } else if (!backing.mount.empty()) {
      unreached.push_back(backing.mount);
    }
  }
  backings.clear();
  return unreached;
}

}  // namespace mirror
