// The copy program's failure lines told to the user in Portuguese: what went
// wrong and with which file, for the causes people meet (a full disk, no
// permission, a file in use, a file gone, a disk unplugged, a copy that did
// not read back right). The raw line is what the history keeps.
#pragma once

#include <cstdint>
#include <optional>

#include "funcoes/funcoes.h"

// What is known of the destination's space at the failure, when anything is.
struct TSpaceFacts {
  std::optional<int64_t> FreeBytes, NeededBytes;
};

// The Portuguese summary of one failure line, in either form the copy
// programs write ("ERROR 112 (0x00000070) Copying File <path> : <reason>"
// from robocopy.exe, its reason joined with " : ", or "ERROR : Copying File
// <path> : <reason>" from the mirror tool). A full disk names the free and
// needed sizes that space gives. A line of any other cause comes back as it is.
WideString FailureSummary(const WideString& line, const TSpaceFacts& space = {});
