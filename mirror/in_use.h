// Whether a file is open for writing: a clip still being recorded or copied in
// is left for the run that follows its writer's close.
#pragma once

#include <sys/stat.h>

namespace mirror {

// Whether the regular file open as `fd` (read-only), whose state is `st`, is
// open for writing by any process. Where the system cannot tell (a file of
// another owner, a network share), a file whose modification or change time
// lies within the last 2 seconds counts as being written. keepLease: the
// read lease taken to tell is held until `fd` closes, and a writer that opens
// the file meanwhile waits for that close; only for reads of moments.
bool OpenForWriting(int fd, const struct stat& st, bool keepLease);

}  // namespace mirror
