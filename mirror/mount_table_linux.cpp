// What the system's mount table says of one mounted file system.
#include "mirror/mount_table.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace mirror {
namespace {

// The table's octal escapes (\040 for a blank) undone.
std::string Unescaped(const std::string& field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

}  // namespace

MountEntry MountOf(dev_t device) {
  std::ifstream table("/proc/self/mountinfo");
  // "36 35 0:52 / /mnt rw,nosuid shared:1 - fuse.sshfs host:/ rw,..."
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount, field;
    if (!(fields >> id >> parent >> numbers >> root >> mount) || numbers != wanted) continue;
    while (fields >> field && field != "-") {
    }
    MountEntry entry;
    entry.mount = Unescaped(mount);
    fields >> entry.type >> entry.source;
    entry.source = Unescaped(entry.source);
    return entry;
  }
  return {};
}

}  // namespace mirror
