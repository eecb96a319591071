// The destination's list of the hashes of the files the tool copied and read
// back, one "<hash>  <path>" line each, as `xxhsum -H2` writes them and
// `xxhsum -c` checks them, paths relative to the destination's root.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mirror/folder.h"

namespace mirror {

// The tool's own folder at the destination's root, and the list in it.
inline constexpr char kOwnFolder[] = ".tarnvel";
inline constexpr char kChecksumFile[] = "XXH128SUMS";
// Beside the list while a run that changes it goes on.
inline constexpr char kUnfinished[] = "unfinished";
// Beside the list: each listed file's size and modification time when it was
// verified, which tell whether the line is still that file's.
inline constexpr char kRecordedFile[] = "XXH128SUMS.recorded";

class ChecksumList {
 public:
  // Takes the lines of a list as written before; lines that are no list
  // line (a hand edit, a foreign tool's) are dropped.
  void Load(std::string_view text);
  // Takes what Recorded() wrote beside that list.
  void LoadRecorded(std::string_view text);
  std::string Text() const;
  // Each line's file's state, one "<size> <seconds> <nanoseconds> <path>" line each.
  std::string Recorded() const;
  // The hash of the file at `path`; a path that a line cannot hold (a line
  // break in a name) gets none.
  void Set(const std::string& path, const std::string& digest);
  void Erase(const std::string& path);
  // Whether Set or Erase changed anything since Load.
  bool Changed() const { return changed_; }
  // Drops the lines whose file is gone (`current` gives none) or, loaded and
  // not Set since, no longer has the size and time recorded for it: a run
  // stopped before it wrote the list may have removed or replaced files
  // whose old lines are still in it. Nothing else (permissions, owners,
  // links, extended attributes) tells. Records the state of the lines Set
  // since Load, and of loaded lines that had none.
  void Prune(const std::function<std::optional<FileState>(const std::string& path)>& current);

 private:
  struct Line {
    std::string digest;
    bool set = false;  // by Set since Load
    std::optional<FileState> recorded;
  };
  std::map<std::string, Line> lines_;  // by path: the list in a steady order
  bool changed_ = false;
};

}  // namespace mirror
