// The file-system kind on Linux: the mount table first, statfs when the table
// names no mount that holds the folder.
#include <sys/vfs.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/fskind.h"
#include "platform/text.h"

namespace platform {

FileSystemKind FileSystemKindOf(const std::u16string& folder) {
  const auto native = PathToUtf8(folder);
  if (!native) return {};
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(native->c_str(), nullptr), &std::free);
  if (real) {
    std::ifstream table("/proc/self/mountinfo", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    if (const auto kind = KindFromMountInfo(text, real.get())) return *kind;
  }
  struct statfs fs {};
  if (statfs(native->c_str(), &fs) != 0) return {};
  return KindOfMagic(static_cast<std::uint64_t>(static_cast<unsigned long>(fs.f_type)));
}

}  // namespace platform
