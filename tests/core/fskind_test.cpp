/*
 * Checks how a path's file system kind, a name plus whether it is a network share, is found. It is
 * parsed from mount table text by taking the longest mount point above the path, mapped from a
 * statfs magic number as a fallback, and asked of a real temporary folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/fskind.h"
#include "tempdir.h"

namespace {

using platform::FileSystemKind;

// A mount table line in the kernel's form, mount point escaped as it escapes it.
std::string Line(int id, const std::string& mountPoint, const std::string& type, const std::string& optional = "") {
  // For example, Line(30, "/mnt/share", "cifs") gives "30 1 0:30 / /mnt/share rw,relatime - cifs
  // src rw". An optional field such as "shared:1" adds a blank-separated field before the "-", so
  // the type must be read after the separator and not at a fixed place.
  return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + mountPoint + " rw,relatime " + optional +
         (optional.empty() ? "" : " ") + "- " + type + " src rw\n";
}

// Network is set for cifs, smb3, nfs, nfs4, ceph, 9p and the listed fuse types, but not for
// fuseblk or fuse.portal, so a fuse. prefix alone decides nothing. The later cases fix the rules:
// the longest prefix wins in any line order, and it matches only at a path component boundary. The
// later of two lines on one point wins, and \040 and \134 in a mount point are read as a space and
// a backslash.
TEST(FileSystemKind, MountTableLinesGiveTheKindOfTheLongestMountPointAbovePath) {
  // Most tables hold this root line, so every path has some mount above it, and a path under no
  // deeper mount falls back to ext4.
  const std::string root = Line(20, "/", "ext4", "shared:1");
  struct Case {
    const char* name;
    std::string table;
    std::string path;
    FileSystemKind want;
  } cases[] = {
      {"cifs", root + Line(30, "/mnt/share", "cifs"), "/mnt/share/clips", {"cifs", true}},
      {"smb3", root + Line(30, "/mnt/share", "smb3"), "/mnt/share", {"smb3", true}},
      {"nfs", root + Line(30, "/net/a", "nfs"), "/net/a/b/c", {"nfs", true}},
      {"nfs4", root + Line(30, "/net/a", "nfs4", "master:4"), "/net/a/b", {"nfs4", true}},
      {"smbnetfs", root + Line(30, "/root/smb", "fuse.smbnetfs"), "/root/smb/host/share", {"fuse.smbnetfs", true}},
      {"sshfs", root + Line(30, "/home/u/remote", "fuse.sshfs"), "/home/u/remote/x", {"fuse.sshfs", true}},
      {"rclone", root + Line(30, "/cloud", "fuse.rclone"), "/cloud/x", {"fuse.rclone", true}},
      {"9p", root + Line(30, "/mnt/host", "9p"), "/mnt/host/x", {"9p", true}},
      {"ceph", root + Line(30, "/ceph", "ceph"), "/ceph/x", {"ceph", true}},
      {"fuseblk is a local disk",
       root + Line(30, "/media/u/CARD", "fuseblk"),
       "/media/u/CARD/DCIM",
       {"fuseblk", false}},
      {"the document portal is local",
       root + Line(30, "/run/user/1000/doc", "fuse.portal"),
       "/run/user/1000/doc/x",
       {"fuse.portal", false}},
      {"ext4", root + Line(30, "/media/u/DISK", "ext4"), "/media/u/DISK/Projects", {"ext4", false}},
      {"the root file system", root, "/home/u/Videos", {"ext4", false}},
      {"longest prefix wins, whatever the order",
       Line(30, "/mnt/share/local", "ext4") + root + Line(31, "/mnt/share", "cifs"),
       "/mnt/share/local/x",
       {"ext4", false}},
      {"a share mounted inside a local disk",
       root + Line(30, "/media/u", "ext4") + Line(31, "/media/u/nas", "nfs4"),
       "/media/u/nas/clips",
       {"nfs4", true}},
      {"a name that only begins like the mount point",
       root + Line(30, "/mnt/share", "cifs"),
       "/mnt/shared/x",
       {"ext4", false}},
      {"the later of two mounts on one point",
       root + Line(30, "/mnt/x", "ext4") + Line(31, "/mnt/x", "cifs"),
       "/mnt/x/y",
       {"cifs", true}},
      {"a mount point with a space",
       root + Line(30, "/mnt/my\\040share", "cifs"),
       "/mnt/my share/clips",
       {"cifs", true}},
      {"a mount point with a backslash", root + Line(30, "/mnt/a\\134b", "cifs"), "/mnt/a\\b", {"cifs", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kind = platform::KindFromMountInfo(c.table, c.path);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(kind->name, c.want.name);
    EXPECT_EQ(kind->network, c.want.network);
  }
}

// The second table has no root line, so nothing lies above /home/u; the third has no line with the
// separator and enough fields.
TEST(FileSystemKind, NoMountAbovePathOrMalformedLinesGiveNothing) {
  EXPECT_FALSE(platform::KindFromMountInfo("", "/x"));
  EXPECT_FALSE(platform::KindFromMountInfo(Line(30, "/mnt/share", "cifs"), "/home/u"));
  EXPECT_FALSE(platform::KindFromMountInfo("garbage\n\n1 2 3\n", "/x"));
}

// Each listed value maps to a named network kind or to the generic network kind "fuse"; the last
// two give an empty name and a local kind.
TEST(FileSystemKind, StatfsMagicNumbersAreTheFallback) {
  struct Case {
    std::uint64_t magic;
    FileSystemKind want;
  } cases[] = {
      {0xFF534D42, {"cifs", true}}, {0xFE534D42, {"smb3", true}}, {0x6969, {"nfs", true}},
      {0x65735546, {"fuse", true}}, {0xEF53, {"", false}},        {0x01021994, {"", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::KindOfMagic(c.magic), c.want) << std::hex << c.magic;
}

// A real folder gives the platform's own answer; off Windows the name must not be empty, because
// the mount table is expected to cover it.
TEST(FileSystemKind, ALocalTemporaryFolderIsNotAShare) {
  testsupport::TempDir tmp;
  const FileSystemKind kind = platform::FileSystemKindOf(testsupport::U(tmp.path()));
  EXPECT_FALSE(kind.network) << kind.name;
#ifndef _WIN32
  EXPECT_FALSE(kind.name.empty()) << "the mount table names the temporary folder's file system";
#endif
}

}  // namespace
