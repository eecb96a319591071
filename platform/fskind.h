// What kind of file system holds a folder: whether it lies on a network share,
// whose changes made by other machines no change notification tells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FileSystemKind {
  std::string name;      // as the system names the type ("ext4", "cifs", "fuse.smbnetfs"); "" when unknown
  bool network = false;  // a share reached over a network
  bool operator==(const FileSystemKind&) const = default;
};

// The kind of a mount table's type name. Unknown FUSE types count as network:
// a local FUSE driver polled costs a listing now and then, a share taken for a
// local disk is never watched at all.
FileSystemKind KindOfType(std::string_view type);

// The kind told by a statfs magic number, for when the mount table says
// nothing of a path. FUSE's number stands for every FUSE type, so it counts as
// network too.
FileSystemKind KindOfMagic(std::uint64_t magic);

// The kind of the mount that holds path (absolute, links resolved) in the
// text of a /proc/<pid>/mountinfo: the longest mount point that is path or a
// folder above it; of two mounts on one point the later, which covers the
// other. Nothing when no line names such a mount point.
std::optional<FileSystemKind> KindFromMountInfo(std::string_view mountinfo, std::string_view path);

// The kind of file system that holds an existing folder (Linux: the mount
// table, statfs as the fallback; Windows: the drive type). Local and unnamed
// when the system does not tell.
FileSystemKind FileSystemKindOf(const std::u16string& folder);

}  // namespace platform
