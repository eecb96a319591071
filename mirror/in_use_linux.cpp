// Whether a file is open for writing: a clip still being recorded or copied in
// is left for the run that follows its writer's close.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "mirror/in_use.h"
#include "mirror/mount_table.h"

#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif

namespace mirror {
namespace {

// On network shares a lease depends on what the server grants, not on who
// writes: refused there, it tells nothing.
bool LeaseSaysNothing(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Where no lease tells, a file changed this recently is taken to be still
// written: a recording by another user lands between two of its writes.
constexpr std::int64_t kQuietSeconds = 2;

bool ChangedLately(const struct stat& st) {
  timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const auto recent = [&now](const timespec& t) {
    // A time ahead of the clock (a camera's, a share's) says nothing about a writer.
    if (t.tv_sec > now.tv_sec || (t.tv_sec == now.tv_sec && t.tv_nsec > now.tv_nsec)) return false;
    const std::int64_t seconds = now.tv_sec - t.tv_sec;
    return seconds < kQuietSeconds || (seconds == kQuietSeconds && now.tv_nsec < t.tv_nsec);
  };
  return recent(st.st_mtim) || recent(st.st_ctim);
}

// The mount type of device `device` as the mount table names it ("" when
// not found). Looked up once per device: a run's files share a few.
std::string MountType(dev_t device) {
  static std::mutex lock;
  static std::map<dev_t, std::string> known;
  std::lock_guard<std::mutex> guard(lock);
  if (auto found = known.find(device); found != known.end()) return found->second;
  const std::string type = MountOf(device).type;
  known.emplace(device, type);
  return type;
}

bool SameAsListed(const struct stat& st, const Sighting& listed) {
  return st.st_size == listed.size && st.st_mtim.tv_sec == listed.seconds && st.st_mtim.tv_nsec == listed.nanoseconds;
}

// Whether the file has stood as `listed` saw it for kQuietTime of this
// machine's clock: the share's clock, ahead or behind, plays no part.
bool QuietSinceListed(int fd, const struct stat& st, const Sighting& listed) {
  if (!SameAsListed(st, listed)) return false;
  const auto remaining = listed.at + kQuietTime - std::chrono::steady_clock::now();
  if (remaining <= std::chrono::steady_clock::duration::zero()) return true;
  std::this_thread::sleep_for(remaining);
  struct stat again;
  return ::fstat(fd, &again) == 0 && SameAsListed(again, listed);
}

// What a read lease says: granted (no writer), refused while anyone has the
// file open for writing (EAGAIN), or refused for another reason (a file of
// another owner, a file system without leases). Unless kept, a granted one is
// given back at once, so no writer waits on it.
enum class Lease { Granted, Writer, Unknown };

Lease AskLease(int fd, bool keepLease) {
  // A writer that opens the file while the lease is held makes the kernel
  // signal SIGIO here, which would otherwise end the tool.
  static const bool sigioIgnored = [] {
    std::signal(SIGIO, SIG_IGN);
    return true;
  }();
  (void)sigioIgnored;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    if (!keepLease) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Lease::Granted;
  }
  return errno == EAGAIN ? Lease::Writer : Lease::Unknown;
}

}  // namespace

bool NetworkFuse(std::string_view type) {
  if (!type.starts_with("fuse.")) return false;
  // FUSE drivers of local disks, images and folders: a lease tells there as
  // anywhere on this machine.
  static constexpr std::string_view kLocal[] = {"fuse.exfat",    "fuse.fuse-exfat", "fuse.ntfs-3g",  "fuse.ntfs",
                                                "fuse.fuse2fs",  "fuse.squashfuse", "fuse.fuse-overlayfs",
                                                "fuse.bindfs",   "fuse.mergerfs",   "fuse.encfs",    "fuse.gocryptfs",
                                                "fuse.lxcfs",    "fuse.portal",     "fuse.archivemount"};
  for (std::string_view local : kLocal) {
    if (type == local) return false;
  }
  return true;
}

bool OpenForWriting(int fd, const struct stat& st, bool keepLease, const Sighting& listed, std::string_view type) {
  if (NetworkFuse(type)) return AskLease(fd, false) == Lease::Writer || !QuietSinceListed(fd, st, listed);
  switch (AskLease(fd, keepLease)) {
    case Lease::Granted:
      return false;
    case Lease::Writer:
      if (!LeaseSaysNothing(fd)) return true;
      [[fallthrough]];  // on a share where a refusal says nothing
    case Lease::Unknown:
      break;
  }
  return ChangedLately(st);
}

bool OpenForWriting(int fd, const struct stat& st, bool keepLease, const Sighting& listed) {
  struct statfs fs;
  // The mount table is read only for FUSE: elsewhere the probe stays a lease.
  const bool fuse = ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == FUSE_SUPER_MAGIC;
  return OpenForWriting(fd, st, keepLease, listed, fuse ? MountType(st.st_dev) : std::string());
}

}  // namespace mirror
