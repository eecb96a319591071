// The tables of file-system kinds and the reading of the mount table's text;
// the calls that ask the system are in fskind_linux.cpp and fskind_win32.cpp.
#include "platform/fskind.h"

#include <algorithm>
#include <array>

namespace platform {

namespace {

// Kernel clients of network file systems.
constexpr std::array<std::string_view, 12> NetworkTypes = {"cifs", "smb3", "smbfs", "nfs",   "nfs4",   "9p",
                                                           "ceph", "afs",  "coda",  "ncpfs", "lustre", "davfs"};

// FUSE drivers of local disks and of this machine's own trees (FUSE's
// block-device type, fuseblk, never carries the "fuse." prefix).
constexpr std::array<std::string_view, 12> LocalFuseTypes = {
    "fuse.portal", "fuse.lxcfs", "fuse.bindfs",  "fuse.fuse-overlayfs", "fuse.squashfuse", "fuse.gocryptfs",
    "fuse.encfs",  "fuse.exfat", "fuse.ntfs-3g", "fuse.mergerfs",       "fuse.fuse-zip",   "fuse.archivemount"};

bool IsIn(std::string_view name, const auto& table) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// The next field of a mountinfo line, separated by one space.
std::string_view NextField(std::string_view& line) {
  const size_t space = line.find(' ');
  std::string_view field = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return field;
}

// A mount point as the kernel writes it: space, tab, line break and backslash
// as three octal digits after a backslash.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool Holds(std::string_view mountPoint, std::string_view path) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  return path.substr(0, mountPoint.size()) == mountPoint &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The mount point and the type of one line; nothing for a malformed line.
std::optional<std::pair<std::string, std::string_view>> MountOf(std::string_view line) {
  for (int k = 0; k < 4; ++k) NextField(line);  // id, parent, device, root
  const std::string mountPoint = Unescape(NextField(line));
  // Options, then optional fields up to the lone "-".
  while (!line.empty() && NextField(line) != "-") {
  }
  const std::string_view type = NextField(line);
  if (mountPoint.empty() || type.empty()) return std::nullopt;
  return std::make_pair(mountPoint, type);
}

}  // namespace

FileSystemKind KindOfType(std::string_view type) {
  FileSystemKind kind{std::string(type), false};
  kind.network =
      IsIn(type, NetworkTypes) || type == "fuse" || (type.substr(0, 5) == "fuse." && !IsIn(type, LocalFuseTypes));
  return kind;
}

FileSystemKind KindOfMagic(std::uint64_t magic) {
  switch (magic) {
    case 0xFF534D42:
      return {"cifs", true};
    case 0xFE534D42:
      return {"smb3", true};
    case 0x517B:
      return {"smbfs", true};
    case 0x6969:
      return {"nfs", true};
    case 0x65735546:
      return {"fuse", true};
    case 0x01021997:
      return {"9p", true};
    case 0x00C36400:
      return {"ceph", true};
    case 0x5346414F:
      return {"afs", true};
    case 0x73757245:
      return {"coda", true};
    default:
      return {};
  }
}

std::optional<FileSystemKind> KindFromMountInfo(std::string_view mountinfo, std::string_view path) {
  std::optional<FileSystemKind> found;
  size_t longest = 0;
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    const auto mount = MountOf(line);
    // ">=": a later mount on the same point covers the earlier one.
    if (!mount || !Holds(mount->first, path) || mount->first.size() < longest) continue;
    longest = mount->first.size();
    found = KindOfType(mount->second);
  }
  return found;
}

}  // namespace platform
