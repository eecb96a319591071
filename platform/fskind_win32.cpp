// The file-system kind on Windows: a volume reached through the network
// redirector (a mapped drive, a UNC path) is a share.
#include <windows.h>

#include "platform/fskind.h"
#include "platform/longpath.h"
#include "platform/text.h"
#include "platform/win32util.h"

namespace platform {

FileSystemKind FileSystemKindOf(const std::u16string& folder) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(W(ApiPath(folder)), volume, MAX_PATH)) return {};
  FileSystemKind kind;
  wchar_t type[MAX_PATH + 1] = {};
  if (GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, type, MAX_PATH)) kind.name = ToUtf8(U(type));
  kind.network = GetDriveTypeW(volume) == DRIVE_REMOTE;
  return kind;
}

}  // namespace platform
