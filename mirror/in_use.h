// Whether a file is open for writing: a clip still being recorded or copied in
// is left for the run that follows its writer's close.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace mirror {

// A file's size and modification time as its folder's listing saw them, and
// when by this machine's monotonic clock (taken once the listing was done).
struct Sighting {
  std::int64_t size = 0;
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  std::chrono::steady_clock::time_point at;
};

// How long a file on a share must have stood unchanged to be taken as done.
constexpr std::chrono::seconds kQuietTime{2};

// Whether the regular file open as `fd` (read-only), whose state is `st`, is
// open for writing by any process. Where the system cannot tell (a file of
// another owner, a network share), a file whose modification or change time
// lies within the last 2 seconds counts as being written. On a share mounted
// through FUSE a lease tells only of this machine's writers: there the file
// must not have changed since `listed`, over at least kQuietTime of this
// machine's clock (the rest waited here, once a listing's files are past it).
// keepLease: the read lease taken to tell is held until `fd` closes, and a
// writer that opens the file meanwhile waits for that close; only for reads
// of moments, and never on such a share.
bool OpenForWriting(int fd, const struct stat& st, bool keepLease, const Sighting& listed);

// The same, judged as on a file system of mount type `type` (as the mount
// table names it) whatever the file's own is.
bool OpenForWriting(int fd, const struct stat& st, bool keepLease, const Sighting& listed, std::string_view type);

// Whether mount type `type` is a network file system's FUSE client
// ("fuse.smbnetfs", "fuse.sshfs"), where only the server sees every writer.
bool NetworkFuse(std::string_view type);

}  // namespace mirror
