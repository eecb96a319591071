#include "mirror/folder.h"
#include "mirror/backing_cache.h"
#include "mirror/in_use.h"
#include "mirror/read_ring.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirror {
namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::system_category(), what); }
[[noreturn]] void FailSource(const char* what) { throw SourceFailure(errno, std::system_category(), what); }

// Closes a descriptor at the end of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

FileTime TimeOf(const timespec& t) {
  return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::int32_t>(t.tv_nsec)};
}

constexpr size_t kChunk = 1 << 20;
// Direct reads take whole blocks of this size.
constexpr size_t kBlock = 4096;
// A folder's names are read this many bytes at a time: a few hundred names a call.
constexpr size_t kListBuffer = 64 << 10;
// A large folder's lists are made ready for this many entries at most.
constexpr size_t kMostListed = size_t{4} << 20;
// From this many entries on, a folder's entries are looked at in inode order.
constexpr size_t kInodeOrderFrom = 1024;

// A direct read of `length` bytes in whole blocks, a chunk at most: a read
// past a file's end costs the kernel as much as one within it.
size_t WholeBlocks(off_t length) {
  return std::min<size_t>(kChunk, (std::max<off_t>(length, 1) + kBlock - 1) / kBlock * kBlock);
}

// Asks for the memory of a large listing in huge pages where the system
// grants them on request: filling 10 MiB in small pages costs thousands of
// page faults, about a tenth of a no-op run over a folder of 100,000 files.
void PreferHugePages(const void* data, size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) / kHuge * kHuge;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / kHuge * kHuge;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // a hint only
}

// The running XXH3 128-bit hash of a file's bytes.
class Hasher {
 public:
  Hasher() : state_(XXH3_createState(), XXH3_freeState) {
    if (!state_) throw std::bad_alloc();
    Reset();
  }
  void Reset() { XXH3_128bits_reset(state_.get()); }
  void Add(const void* data, size_t length) { XXH3_128bits_update(state_.get(), data, length); }
  // In the canonical byte order, as xxhsum prints it.
  std::string Digest() const {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_.get()));
    std::string hex;
    for (const unsigned char byte : canonical.digest) {
      hex += "0123456789abcdef"[byte >> 4];
      hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
  }

 private:
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state_;
};

// Hashes what `fd` holds to its end, `chunk` bytes at a time. `size`, what
// it should hold, only tells when to stop: once that much is read, a read
// shorter than asked is the end, so a small file takes one read and needs no
// fstat. A file longer or shorter than `size` hashes differently. False,
// errno set, when a read fails.
bool HashAll(int fd, off_t size, Hasher& hasher, char* buffer, size_t chunk) {
  for (off_t done = 0;;) {
    const ssize_t got = ::pread(fd, buffer, chunk, done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    hasher.Add(buffer, static_cast<size_t>(got));
    done += got;
    if (done >= size && static_cast<size_t>(got) < chunk) return true;
  }
}

// The hash of what the disk holds for the durable file `fd`, read past the
// cache where the file system allows (O_DIRECT); elsewhere its cached pages
// are dropped first. Read from memory, the check would prove nothing.
// `direct`: `fd` was opened for direct reads. `size`: what the copy should hold.
bool ReadBack(int fd, bool direct, off_t size, std::string& digest) {
  const size_t chunk = WholeBlocks(size + 1);  // a small file in as few blocks as hold it, and its end
  Hasher hasher;
  const int flags = direct ? 0 : ::fcntl(fd, F_GETFL);
  const bool switched = !direct && flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
  if (direct || switched) {
    std::unique_ptr<char, void (*)(void*)> buffer(static_cast<char*>(std::aligned_alloc(kBlock, chunk)), std::free);
    if (!buffer) throw std::bad_alloc();
    const bool read = HashAll(fd, size, hasher, buffer.get(), chunk);
    const int error = errno;
    if (switched) ::fcntl(fd, F_SETFL, flags);
    if (read) {
      digest = hasher.Digest();
      return true;
    }
    if (error != EINVAL) {
      errno = error;
      return false;
    }
    hasher.Reset();  // a file system that takes the flag but not such reads
    if (const int now = direct ? ::fcntl(fd, F_GETFL) : -1; now >= 0) ::fcntl(fd, F_SETFL, now & ~O_DIRECT);
  }
  if (const int failed = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); failed != 0) {
    errno = failed;
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[chunk]);
  if (!HashAll(fd, size, hasher, buffer.get(), chunk)) return false;
  digest = hasher.Digest();
  return true;
}

// Opens `path` below the folder `root` one component at a time, none of them
// a link: for kernels without openat2. A ".." could climb out, so none is taken.
int OpenEachBeneath(int root, const std::string& path, int flags) {
  std::vector<std::string> parts;
  for (size_t from = 0, end = 0; end != std::string::npos; from = end + 1) {
    end = path.find('/', from);
    const std::string part = path.substr(from, end == std::string::npos ? end : end - from);
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  if (parts.empty()) return ::openat(root, ".", flags | O_CLOEXEC);
  int at = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at != root) ::close(at);
    if (next < 0) return -1;
    at = next;
  }
  const int fd = ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  if (at != root) ::close(at);
  errno = error;
  return fd;
}

// Opens `path` below the folder `root` without following any link on the
// way and without leaving `root`: where other users may write, a folder
// swapped for a link must not lead the tool's reads or removals elsewhere.
int OpenBeneath(int root, const std::string& path, int flags) {
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, root, path.empty() ? "." : path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return OpenEachBeneath(root, path, flags);
}

// Opens a copy this run made, to read it back, with `flags` besides. Its
// access time, which says nothing of a copy, is left alone: else each copy
// read back is an inode changed again after the run's flush, and the disk
// writes thousands of them out while the next run walks it.
int OpenCopy(int folder, const std::string& path, int flags) {
  flags |= O_RDONLY;
  const int fd = OpenBeneath(folder, path, flags | O_NOATIME);
  return fd >= 0 || errno != EPERM ? fd : OpenBeneath(folder, path, flags);  // a file of another owner
}

// Reads a big copy back from the disk while it is still being written: each
// stretch once its write-back has ended, through a descriptor of its own that
// reads past the cache (O_DIRECT). Read after the copy instead, the reading
// would add the whole file's time to the copy's.
class ReadBehind {
 public:
  // `direct`: the copy opened for reading with O_DIRECT.
  explicit ReadBehind(int direct)
      : fd_(direct), buffer_(static_cast<char*>(std::aligned_alloc(kBlock, kChunk)), std::free) {
    if (!buffer_) throw std::bad_alloc();
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ReadBehind(const ReadBehind&) = delete;
  ReadBehind& operator=(const ReadBehind&) = delete;

  // The copy's first `bytes` have reached the disk.
  void Durable(off_t bytes) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      durable_ = bytes;
    }
    wake_.notify_all();
  }
  // Once the whole copy of `size` bytes is durable: the hash of what the
  // disk holds. False, errno set, when a read failed; EINVAL with nothing
  // read: the file system takes the flag but not such reads.
  bool Finish(off_t size, std::string& digest) {
    Durable(size);
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [&] { return error_ != 0 || read_ >= size; });
    if (error_ != 0) {
      errno = error_;
      return false;
    }
    digest = hasher_.Digest();
    return true;
  }
  bool ReadNothing() const {
    std::lock_guard<std::mutex> guard(lock_);
    return read_ == 0;
  }

 private:
  void Serve(std::stop_token stop) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, stop, [&] { return read_ < durable_; });
      if (stop.stop_requested()) return;
      const off_t until = durable_;
      off_t at = read_;
      guard.unlock();
      int failed = 0;
      while (at < until) {
        // Only the copy's end is not at a block's.
        const off_t left = until - at;
        const ssize_t got = ::pread(fd_.get(), buffer_.get(), WholeBlocks(left), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          failed = got < 0 ? errno : EIO;  // a durable copy shorter than written
          break;
        }
        const off_t used = std::min<off_t>(got, left);
        hasher_.Add(buffer_.get(), static_cast<size_t>(used));
        at += used;
      }
      guard.lock();
      read_ = at;
      error_ = failed;
      wake_.notify_all();
      if (failed != 0) return;
    }
  }

  Fd fd_;
  std::unique_ptr<char, void (*)(void*)> buffer_;
  Hasher hasher_;  // the reading thread's alone until Finish
  mutable std::mutex lock_;
  std::condition_variable_any wake_;
  off_t durable_ = 0;    // guarded by lock_
  off_t read_ = 0;       // guarded by lock_
  int error_ = 0;        // guarded by lock_
  std::jthread thread_;  // last: started once the rest is ready, stopped and joined first
};

// A big copy's write-back runs behind it in stretches of this size, and at
// most two of them are being written while the copy goes on: a run never
// holds much more than that in memory that is not yet on the disk.
constexpr off_t kWindow = off_t{16} << 20;

// Starts the write-back of the copy's bytes up to `end` and waits for it
// up to one stretch before, which then is durable for `reader`. Write-back
// that the file system cannot be asked for is left to the flush at the end.
bool WriteBehind(int out, off_t end, off_t& submitted, off_t& waited, ReadBehind& reader) {
  if (waited < 0) return true;
  if (::sync_file_range(out, submitted, end - submitted, SYNC_FILE_RANGE_WRITE) != 0) {
    // A failed write-back is told once: it must fail the copy here.
    if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    waited = -1;
    return true;
  }
  submitted = end;
  if (end - kWindow <= waited) return true;
  if (::sync_file_range(out, waited, end - kWindow - waited,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
    return false;
  }
  waited = end - kWindow;
  reader.Durable(waited);
  return true;
}

// Copies and hashes the source's bytes in one pass. The kernel's own copy
// (copy_file_range) would need the source read again for its hash: that was
// slower, for small files and big ones alike. readFailed: a failure was the
// source's. With `reader`, the copy is read back behind the writing.
bool CopyData(int in, int out, off_t& offset, off_t size, bool& readFailed, Hasher& hasher, ReadBehind* reader) {
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  off_t submitted = offset / kWindow * kWindow, waited = reader ? 0 : -1;
  while (offset < size) {
    ssize_t got = ::pread(in, buffer.get(), std::min<off_t>(kChunk, size - offset), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      readFailed = true;
      return false;
    }
    if (got == 0) break;  // the source shrank meanwhile
    hasher.Add(buffer.get(), static_cast<size_t>(got));
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::pwrite(out, buffer.get() + done, got - done, offset + done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
    offset += got;
    const off_t stretch = offset / kWindow * kWindow;
    if (reader && stretch > submitted && !WriteBehind(out, stretch, submitted, waited, *reader)) return false;
  }
  return true;
}

// Reserves the space of a big copy before its first byte is written, so that
// a full disk fails it at once rather than near its end. The file's size
// stays what is written. File systems without it simply fill as they go.
bool Preallocate(int out, off_t offset, off_t size) {
  if (::fallocate(out, FALLOC_FL_KEEP_SIZE, offset, size - offset) == 0) return true;
  return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
}

// Whether the first `length` bytes of `temp` are those of `source`: a
// leftover whose bytes differ (a write lost with the power, a bad card) must
// not become the start of the copy. The source's bytes go into `hasher`.
bool SamePrefix(int source, int temp, off_t length, Hasher& hasher) {
  std::unique_ptr<char[]> a(new char[kChunk]), b(new char[kChunk]);
  for (off_t at = 0; at < length;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(kChunk, length - at));
    const ssize_t got = ::pread(source, a.get(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (size_t done = 0; done < static_cast<size_t>(got);) {
      const ssize_t more = ::pread(temp, b.get() + done, got - done, at + done);
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) return false;
      done += more;
    }
    if (std::memcmp(a.get(), b.get(), got) != 0) return false;
    hasher.Add(a.get(), static_cast<size_t>(got));
    at += got;
  }
  return true;
}

// Under /Z, files from this size on are copied under a temporary name that a
// stopped copy leaves behind to resume from; smaller ones are quick to copy again.
constexpr off_t kResumableSize = off_t{64} << 20;

// Copies from this size on are made durable and read back before they get
// their name: a flush of their own costs little beside their bytes. Smaller
// ones are read back after the run's one flush, which a flush per file would
// slow down many times over.
constexpr off_t kVerifiedBeforeNaming = off_t{16} << 20;

// Whether an anonymous file can be given a name: through /proc, which a
// container may lack.
bool CanLinkByDescriptor() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Gives the anonymous file `fd` the name `name` in folder `folder`. A file of
// that name that appeared meanwhile is replaced, through `temp`, as a rename
// would replace it.
bool LinkInPlace(int fd, int folder, const std::string& name, const std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return false;
  if (::unlinkat(folder, temp.c_str(), 0) != 0 && errno != ENOENT) return false;
  return ::linkat(AT_FDCWD, self.c_str(), folder, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 &&
         ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
}

// devtmpfs calls itself tmpfs to statfs: the mount table tells them apart.
bool IsDevtmpfs(dev_t device) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != wanted) continue;
    const size_t dash = line.find(" - ");
    if (dash != std::string::npos && line.compare(dash + 3, 9, "devtmpfs ") == 0) return true;
  }
  return false;
}

// The permission bits the umask takes from new files, or -1 where the system
// does not say. Read once: the tool never changes it.
int Umask() {
  static const int mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
    }
    return -1;
  }();
  return mask;
}

// Whether a failed chmod (errno) says that the file system keeps no
// permission bits (FAT, exFAT) rather than that something is wrong.
bool NoModesHere() { return errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP; }

// Throws NotRegularFile() unless `fd` is a regular file: the tool's own files
// are never a pipe or a device, whoever put one in their place.
void RefuseIrregular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) Fail("fstat");
  if (!S_ISREG(st.st_mode)) throw std::system_error(NotRegularFile(), "open");
}

// Gives the complete copy `fd` the source's permission bits. `made`: the bits
// it was created with where they are foreseeable, else -1 (then asked). A
// file system without them (FAT, exFAT) keeps what it has.
bool KeepMode(int fd, mode_t mode, int made) {
  if (made < 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    made = static_cast<int>(st.st_mode & 0777);
  }
  if (static_cast<mode_t>(made) == mode) return true;
  return ::fchmod(fd, mode) == 0 || NoModesHere();
}

// The source of a copy, opened without blocking: a source replaced by a
// pipe since it was listed would otherwise wait for a writer that never
// comes. Throws SourceFailure; NotRegularFile() and InUse() as CopyIn says.
int OpenSource(int folder, const Entry& file, struct stat& st) {
  Fd in(::openat(folder, file.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) FailSource("open source");
  if (::fstat(in.get(), &st) != 0) FailSource("fstat source");
  if (!S_ISREG(st.st_mode)) throw SourceFailure(NotRegularFile(), "copy");
  // Asked on the descriptor the copy reads: one open of the source, not two.
  // A copy of moments keeps the lease until its close: a writer that opens
  // the file meanwhile waits those moments, and the lease costs no call to
  // give back.
  const Sighting listed{file.size, file.mtime.seconds, file.mtime.nanoseconds, file.listedAt};
  if (OpenForWriting(in.get(), st, st.st_size < kVerifiedBeforeNaming, listed)) {
    throw SourceFailure(InUse(), "copy");
  }
  return in.release();
}

// A leftover temporary to resume, or -1. Only the tool's own is trusted: a
// regular file with one link, of this user, opened without following a
// link. Its name follows from the source's, so another user can plant a
// hard link to a file of theirs under it, which would receive the bytes and
// leave them the copy. Anything else is removed (the entry, never what it
// leads to) by the caller, and the copy starts over.
int OpenLeftover(int folder, const std::string& temp, off_t size) {
  Fd fd(::openat(folder, temp.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat have;
  if (fd.get() < 0 || ::fstat(fd.get(), &have) != 0 || !S_ISREG(have.st_mode) || have.st_nlink != 1 ||
      have.st_uid != ::geteuid() || have.st_size > size) {
    return -1;
  }
  return fd.release();
}

// How a copy's file came to be.
enum class Start { Resumed, Unnamed, Created };

struct Target {
  int fd;
  off_t offset;  // what it holds already of the source's bytes
  Start start;
};

// Where the copy of `in` (its state `st`) is written in `folder`: a leftover
// of a stopped copy to resume (its bytes hashed into `hasher`), a file
// without a name, or a new temporary `temp`.
Target OpenTarget(int folder, int in, const struct stat& st, const std::string& temp, bool resumable, bool replaces,
                  mode_t writable, Hasher& hasher) {
  if (resumable) {
    Fd fd(OpenLeftover(folder, temp, st.st_size));
    if (fd.get() >= 0) {
      off_t offset = ::lseek(fd.get(), 0, SEEK_END);
      // Otherwise written again from the start.
      if (offset < 0 || !SamePrefix(in, fd.get(), offset, hasher)) {
        offset = 0;
        hasher.Reset();
        if (::ftruncate(fd.get(), 0) != 0) Fail("truncate temporary file");
      }
      return {fd.release(), offset, Start::Resumed};
    }
  } else if (!replaces && CanLinkByDescriptor()) {
    // A file without a name until it is complete: no temporary to create and
    // no rename. File systems without it (FUSE, FAT) refuse, and get the
    // temporary below.
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, writable);
    if (fd >= 0) return {fd, 0, Start::Unnamed};
  }
  const auto create = [&] {
    return ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, writable);
  };
  int fd = create();
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier run that was stopped, or not the tool's own.
    if (::unlinkat(folder, temp.c_str(), 0) != 0 && errno != ENOENT) Fail("remove temporary file");
    fd = create();
  }
  if (fd < 0) Fail("create temporary file");
  return {fd, 0, Start::Created};
}

// A copy under way: its source, and how far it got.
struct Underway {
  int in;
  struct stat st;   // the source's when opened
  off_t offset;     // bytes of the copy written
  bool sourceSide;  // a failure was the source's
};

// Writes the rest of the copy to `out`, checks that the source did not change
// meanwhile, gives it its permission bits and, for a big one (`verifyNow`),
// makes it durable and reads it back from the disk.
std::error_code WriteAndCheck(int folder, Underway& copy, Fd& out, Hasher& hasher, bool verifyNow, bool unnamed,
                              const std::string& temp, int made) {
  const struct stat& st = copy.st;
  std::optional<ReadBehind> reader;
  // On FUSE the copy is read back once complete, past the disk's cache:
  // read as it is written, it would come from that cache.
  if (verifyNow && !OnFuse(out.get())) {
    const std::string self = "/proc/self/fd/" + std::to_string(out.get());
    const int direct = unnamed ? ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC)
                               : ::openat(folder, temp.c_str(), O_RDONLY | O_DIRECT | O_NOFOLLOW | O_CLOEXEC);
    if (direct >= 0) reader.emplace(direct);  // else read back once the copy is complete
  }
  // The copy as the disk holds it, once durable.
  const auto readBack = [&](std::string& digest) {
    if (!reader) {
      DropBackingCache(out.get());  // a FUSE driver would answer from the disk's cached pages
      return ReadBack(out.get(), false, copy.offset, digest);
    }
    if (reader->Finish(copy.offset, digest)) return true;
    return errno == EINVAL && reader->ReadNothing() && ReadBack(out.get(), false, copy.offset, digest);
  };
  struct stat after;
  std::string onDisk;
  if ((verifyNow && !Preallocate(out.get(), copy.offset, st.st_size)) ||
      !CopyData(copy.in, out.get(), copy.offset, st.st_size, copy.sourceSide, hasher, reader ? &*reader : nullptr) ||
      (::fstat(copy.in, &after) != 0 && (copy.sourceSide = true))) {
    return std::error_code(errno, std::system_category());
  }
  if (copy.offset != st.st_size || after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    // Still being written: a prefix must never pass for the file.
    copy.sourceSide = true;
    return SourceChanged();
  }
  if (!KeepMode(out.get(), st.st_mode & 0777, made) ||
      (verifyNow && (::fdatasync(out.get()) != 0 || !readBack(onDisk)))) {
    return std::error_code(errno, std::system_category());
  }
  if (verifyNow && onDisk != hasher.Digest()) return CopyDiffers();
  return {};
}

// Gives the complete copy the source's times and its name `name`.
std::error_code PutInPlace(int folder, Fd& out, const struct stat& st, const std::string& name, const std::string& temp,
                           bool unnamed) {
  // The source's access time too: exFAT through FUSE takes a time left out as "now".
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (unnamed) {
    if (::futimens(out.get(), times) != 0 || !LinkInPlace(out.get(), folder, name, temp) ||
        ::close(out.release()) != 0) {
      return std::error_code(errno, std::system_category());
    }
    return {};
  }
  if (::close(out.release()) != 0 ||
      // After the close: some file systems (exFAT through FUSE) stamp
      // the time of the last write when the data reaches them there.
      ::utimensat(folder, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    return std::error_code(errno, std::system_category());
  }
  return {};
}

// A folder entry's name as read: where it is in a string of names, each
// ended by a 0, its inode and type.
struct Found {
  size_t at;
  std::uint64_t inode;
  std::uint32_t length;
  unsigned char type;
};

// Reads the names of the folder open as `fd` into `names` and `found`.
void ReadNames(int fd, std::string& names, std::vector<Found>& found) {
  const std::unique_ptr<char[]> buffer(new char[kListBuffer]);
  for (bool first = true;; first = false) {
    const ssize_t got = ::getdents64(fd, buffer.get(), kListBuffer);
    if (got < 0) Fail("readdir");
    if (got == 0) break;
    // A folder that fills the first read is large: its lists are made at
    // about their final size at once, as growing them copies them over and
    // over into memory touched for the first time. A folder's size in bytes
    // holds every name, each in at least 12 bytes (ext4, XFS); elsewhere
    // it is only a guess, and the lists grow past it as usual.
    struct stat st;
    if (first && static_cast<size_t>(got) > kListBuffer / 2 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
      const size_t bytes = std::min<size_t>(static_cast<size_t>(st.st_size), kMostListed * 12);
      found.reserve(bytes / 12);
      names.reserve(bytes);
    }
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.get() + at);
      at += d->d_reclen;
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      const size_t length = std::strlen(n);
      found.push_back({names.size(), d->d_ino, static_cast<std::uint32_t>(length), d->d_type});
      names.append(n, length + 1);
    }
  }
}

}  // namespace

Folder Folder::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open");
  return Folder(fd);
}

void Folder::Create(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string part = path.substr(0, end);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) Fail("mkdir");
    if (end == std::string::npos) break;
  }
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), plainModes_(other.plainModes_.load(std::memory_order_relaxed)) {}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Identity Folder::Id() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail("fstat");
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int Folder::NewFileBits(std::uint32_t asked) const {
  int plain = plainModes_.load(std::memory_order_relaxed);
  if (plain < 0) {
    struct statfs fs;
    const bool local = ::fstatfs(fd_, &fs) == 0 && [&] {
      switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // XFS
        case 0x9123683E:  // Btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // F2FS
          return true;
        default:
          return false;
      }
    }();
    // A default ACL, not the umask, decides the bits of what is made below it.
    plain = local && Umask() >= 0 && ::fgetxattr(fd_, "system.posix_acl_default", nullptr, 0) < 0 &&
            (errno == ENODATA || errno == EOPNOTSUPP);
    plainModes_.store(plain, std::memory_order_relaxed);
  }
  return plain ? static_cast<int>(asked & 0777 & ~static_cast<mode_t>(Umask())) : -1;
}

TimeKeeping Folder::Times() const {
  struct statfs st;
  if (::fstatfs(fd_, &st) != 0) Fail("fstatfs");
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0x7366746E:  // NTFS (ntfs3)
    case 0x5346544E:  // NTFS (read-write ntfs)
      return TimeKeeping::Exact;
    case 0x2011BAB0:  // exFAT
      return TimeKeeping::TenMilliseconds;
    case 0x4D44:  // FAT (msdos, vfat)
      return TimeKeeping::TwoSeconds;
    default:
      // FUSE drivers (exFAT's keeps whole seconds, NTFS's keeps 100 ns, and
      // both call themselves "fuseblk"), network shares and the rest.
      return TimeKeeping::Unknown;
  }
}

std::vector<Identity> Folder::PathIds() const {
  std::vector<Identity> ids{Id()};
  // The root is its own parent.
  for (int fd = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);;) {
    if (fd < 0) Fail("open");
    const Folder up(fd);
    const Identity id = up.Id();
    if (id == ids.back()) return ids;
    ids.push_back(id);
    fd = ::openat(up.fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
}

bool Folder::OnPseudoFileSystem() const {
  struct statfs fs;
  if (::fstatfs(fd_, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x19800202:  // mqueue
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
      return true;
    case TMPFS_MAGIC: {
      struct stat st;
      return ::fstat(fd_, &st) == 0 && IsDevtmpfs(st.st_dev);
    }
    default:
      return false;
  }
}

bool Folder::IsFileSystemRoot() const {
  struct stat self, up;
  if (::fstat(fd_, &self) != 0 || ::fstatat(fd_, "..", &up, 0) != 0) return false;
  return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

bool Folder::IgnoresCase(const std::string& probe) const {
  const auto create = [&] {
    return ::openat(fd_, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  };
  int fd = create();
  if (fd < 0 && errno == EEXIST && ::unlinkat(fd_, probe.c_str(), 0) == 0) fd = create();  // left by a stopped run
  Fd made(fd);
  if (made.get() < 0) return false;
  std::string other = probe;
  for (char& c : other) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // The other spelling finds the probe: identities would not tell, since
  // FUSE numbers a file anew for each name it is looked up by.
  struct stat found;
  const bool same = other != probe && ::fstatat(fd_, other.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  ::unlinkat(fd_, probe.c_str(), 0);
  return same;
}

void Folder::Hold() {
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

std::vector<Entry> Folder::List(bool followLinks) const {
  // A descriptor of its own: reading moves its position, which a duplicate would share.
  Fd own(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (own.get() < 0) Fail("opendir");
  // The names first, then their states: the entries are made once, at their
  // final count, and a large folder is looked at in the order of its inodes.
  std::string names;
  std::vector<Found> found;
  ReadNames(own.get(), names, found);
  // In a large folder, names come in the order of their hashes, which visits
  // the inodes all over; in the inodes' own order their states are nearer
  // each other, in memory and on the disk. The order of a listing means nothing.
  if (found.size() >= kInodeOrderFrom) {
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.inode < b.inode; });
  }
  // An entry removed meanwhile is simply not kept.
  std::vector<Entry> entries;
  entries.reserve(found.size());
  PreferHugePages(entries.data(), found.size() * sizeof(Entry));
  for (size_t i = 0; i < found.size(); ++i) {
    Entry& e = entries.emplace_back();
    const char* n = names.data() + found[i].at;
    e.name.assign(n, found[i].length);
    e.hidden = n[0] == '.';
    struct stat st;
    if (::fstatat(fd_, n, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      e.error = std::error_code(errno, std::system_category());
      // A link that leads nowhere is described as the link. Only an entry
      // removed meanwhile is absent: one that cannot be examined (a failing
      // disk, a dropped share) is listed with its error.
      if (::fstatat(fd_, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
          entries.pop_back();
        } else {
          e.error = std::error_code(errno, std::system_category());
        }
        continue;
      }
    }
    e.kind = KindOf(st.st_mode);
    const unsigned char type = found[i].type;
    if (followLinks && ((e.kind == Kind::Folder && type != DT_DIR) || (e.kind == Kind::File && type != DT_REG))) {
      struct stat self;
      e.linked = type == DT_LNK ||
                 (type == DT_UNKNOWN && ::fstatat(fd_, n, &self, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(self.st_mode));
    }
    e.size = st.st_size;
    e.mtime = TimeOf(st.st_mtim);
    e.permissions = st.st_mode & 0777;
    e.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  // Taken after every look: a file's quiet time on a share counts from here.
  const auto listedAt = std::chrono::steady_clock::now();
  for (Entry& e : entries) e.listedAt = listedAt;
  return entries;
}

Folder Folder::OpenBelow(const std::string& path) const {
  const int fd = OpenBeneath(fd_, path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) Fail("open");
  return Folder(fd);
}

Folder Folder::HolderOf(const std::string& name) const {
  Fd fd(::openat(fd_, name.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) Fail("open");
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink(self.c_str(), path.data(), path.size());
  if (length < 0) Fail("readlink");
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
  return Open(slash == 0 ? "/" : path.substr(0, slash));
}

void Folder::SetChildPermissions(const std::string& name, std::uint32_t permissions) const {
  if (::fchmodat(fd_, name.c_str(), permissions & 0777, AT_SYMLINK_NOFOLLOW) != 0) {
    if (NoModesHere()) throw std::system_error(std::make_error_code(std::errc::operation_not_supported), "chmod");
    Fail("chmod");
  }
}

Folder Folder::OpenChild(const std::string& name, bool followLinks) const {
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) Fail("open");
  return Folder(fd);
}

void Folder::MakeChild(const std::string& name, std::uint32_t permissions) const {
  if (::mkdirat(fd_, name.c_str(), (permissions & 0777) | S_IRWXU) != 0) Fail("mkdir");
}

Copied Folder::CopyIn(const Folder& from, const Entry& file, const std::string& temp, bool resume,
                      bool replaces) const {
  struct stat st;
  Fd in(OpenSource(from.fd_, file, st));
  const mode_t mode = st.st_mode & 0777;
  // The owner may write it until it is complete: a read-only clip's leftover
  // must be resumable by an ordinary user.
  const mode_t writable = mode | S_IRUSR | S_IWUSR;
  Hasher hasher;
  const Target target =
      OpenTarget(fd_, in.get(), st, temp, resume && st.st_size >= kResumableSize, replaces, writable, hasher);
  Fd out(target.fd);
  Underway copy{in.get(), st, target.offset, false};
  // The copy's permission bits when made here, where foreseeable.
  const int made = target.start == Start::Resumed ? -1 : NewFileBits(writable);
  const bool unnamed = target.start == Start::Unnamed;
  const bool verifyNow = st.st_size >= kVerifiedBeforeNaming;
  std::error_code error = WriteAndCheck(fd_, copy, out, hasher, verifyNow, unnamed, temp, made);
  if (!error) error = PutInPlace(fd_, out, st, file.name, temp, unnamed);
  if (error) {
    ::unlinkat(fd_, temp.c_str(), 0);
    if (copy.sourceSide) throw SourceFailure(error, "copy");
    throw std::system_error(error, "copy");
  }
  return {copy.offset - target.offset, hasher.Digest(), verifyNow, copy.offset};
}

std::vector<std::string> Folder::ReadThroughCache() { return EndReadBacks(); }

std::vector<std::error_code> Folder::ReadBackEach(const std::vector<ToReadBack>& copies) const {
  std::vector<std::error_code> outcome(copies.size());
  // Once for the whole group, not per copy: what is read after the drop
  // comes from the disk, and a drop costs a pass over the disk's cache.
  DropBackingCache(fd_);
  // One copy on its own: opened for direct reads where the file system takes
  // them, and read to its end.
  const auto readAlone = [&](size_t i) {
    int opened = OpenCopy(fd_, copies[i].path, O_DIRECT);
    const bool direct = opened >= 0;
    if (opened < 0 && errno == EINVAL) {
      opened = OpenCopy(fd_, copies[i].path, 0);
    }
    Fd fd(opened);
    std::string onDisk;
    if (fd.get() < 0 || !ReadBack(fd.get(), direct, copies[i].size, onDisk)) {
      outcome[i] = std::error_code(errno, std::system_category());
    } else if (onDisk != *copies[i].digest) {
      outcome[i] = CopyDiffers();
    }
  };
  // Small copies go to the kernel together, each in one direct read of the
  // blocks that hold one byte more than it should, so that a longer copy
  // shows; anything unexpected (a short read, a file system that refuses
  // direct reads) is read again on its own.
  ReadRing* ring = ReadRing::OfThisThread();
  std::vector<ReadRing::Read> reads;
  std::vector<size_t> which;
  Hasher hasher;  // made once: its state is an allocation
  for (size_t from = 0; from < copies.size(); from += ReadRing::kDepth) {
    const size_t to = std::min(copies.size(), from + ReadRing::kDepth);
    reads.clear();
    which.clear();
    for (size_t i = from; i < to; ++i) {
      const size_t length = WholeBlocks(copies[i].size + 1);
      const int fd = ring == nullptr || length > ReadRing::kMostBytes ? -1 : OpenCopy(fd_, copies[i].path, O_DIRECT);
      if (fd < 0) {
        readAlone(i);
        continue;
      }
      reads.push_back({fd, length, -1});
      which.push_back(i);
    }
    const bool read = !reads.empty() && ring->ReadAll(reads);
    if (!reads.empty() && !read) ring = nullptr;  // the rest on their own
    for (size_t k = 0; k < reads.size(); ++k) {
      ::close(reads[k].fd);
      const size_t i = which[k];
      const ssize_t got = read ? reads[k].result : -1;
      if (got < 0 || got < copies[i].size) {
        readAlone(i);
      } else if (got > copies[i].size) {
        outcome[i] = CopyDiffers();  // longer than the source
      } else {
        hasher.Reset();
        hasher.Add(ring->Slot(k), static_cast<size_t>(got));
        if (hasher.Digest() != *copies[i].digest) outcome[i] = CopyDiffers();
      }
    }
  }
  return outcome;
}

FileState Folder::StateOf(const std::string& path) const {
  Fd fd(OpenBeneath(fd_, path, O_PATH));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) Fail("stat");
  return {static_cast<std::int64_t>(st.st_size), TimeOf(st.st_mtim)};
}

std::string Folder::ReadFile(const std::string& name) const {
  // Without blocking: a pipe put there by another user would hold this run,
  // and every later one waiting for its turn, for good.
  Fd fd(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) Fail("open");
  RefuseIrregular(fd.get());
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("read");
    if (got == 0) return content;
    content.append(buffer, static_cast<size_t>(got));
  }
}

void Folder::ReplaceFile(const std::string& name, const std::string& content, std::uint32_t permissions) const {
  // A fixed name: a stopped run's leftover is simply written over. Opened
  // without blocking, as ReadFile; a pipe without a reader refuses (ENXIO).
  const std::string temp = name + ".new";
  Fd fd(::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, permissions & 0777));
  if (fd.get() < 0 && errno == ENXIO) throw std::system_error(NotRegularFile(), "create");
  if (fd.get() < 0) Fail("create");
  RefuseIrregular(fd.get());
  if (::ftruncate(fd.get(), 0) != 0) Fail("truncate");
  // Exactly these bits, whatever the umask or an earlier run left.
  if (::fchmod(fd.get(), permissions & 0777) != 0 && !NoModesHere()) Fail("chmod");
  for (size_t done = 0; done < content.size();) {
    const ssize_t put = ::write(fd.get(), content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail("write");
    done += static_cast<size_t>(put);
  }
  // The content durable before the name: else a power cut after the rename
  // could leave the name on an empty file.
  if (::fdatasync(fd.get()) != 0) Fail("fdatasync");
  if (::close(fd.release()) != 0) Fail("close");
  if (::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) Fail("rename");
  if (::fsync(fd_) != 0) Fail("fsync");
}

std::uint32_t Folder::Permissions() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail("fstat");
  return st.st_mode & 0777;
}

void Folder::SetPermissions(std::uint32_t permissions) const {
  if (::fchmod(fd_, permissions & 0777) != 0 && !NoModesHere()) Fail("chmod");
}

void Folder::RemoveFile(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), 0) != 0) Fail("remove");
}

void Folder::RemoveEmptyFolder(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) Fail("remove folder");
}

void Folder::Flush() const {
  if (::syncfs(fd_) != 0) Fail("syncfs");
}

void Folder::MoveChild(const std::string& name, const Folder& to, const std::string& toName) const {
  if (::renameat(fd_, name.c_str(), to.fd_, toName.c_str()) != 0) Fail("rename");
}

void Folder::LinkChild(const std::string& name, const Folder& to, const std::string& toName) const {
  if (::linkat(fd_, name.c_str(), to.fd_, toName.c_str(), 0) != 0) Fail("link");
}

Folder::Space Folder::SpaceOf() const {
  struct statvfs vfs;
  if (::fstatvfs(fd_, &vfs) != 0) Fail("statvfs");
  return {static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize, static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

}  // namespace mirror
