// What a run takes out of the destination, kept rather than deleted: moved
// by rename to <destination>/.tarnvel/held/<run stamp>/<its path>, and kept
// for a number of days, or until the destination's disk needs the room.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "mirror/folder.h"

namespace mirror {

inline constexpr char kHeldFolder[] = "held";

// A run's stamp: its start in UTC, "YYYY-MM-DDTHH.MM.SSZ"; and the time a
// stamp stands for, nullopt for a name that is none.
std::string HeldStamp(std::time_t when);
std::optional<std::time_t> HeldTime(const std::string& stamp);

class Holding {
 public:
  // `own` opens the destination's own folder, making it if missing; `out`
  // takes a line per file held and per held run removed, `errors` a line per
  // held run that could not be removed.
  Holding(std::function<Folder()> own, std::uint32_t folderBits, int days, std::ostream& out, std::ostream& errors);
  // At the start of a run: removes the held runs older than the days, then,
  // while the disk has less than 10% free, the oldest; never the newest.
  void Trim(const Folder& destination);
  // Moves entry `name` (of `size` bytes) of the destination's folder `folder`,
  // at `path` below the destination ('/' separated, "" for its root), into
  // this run's held folder. Throws std::system_error (EXDEV for a file on
  // another disk mounted inside the destination); the entry then stays.
  void Hold(const Folder& folder, const std::string& path, const std::string& name, std::int64_t size);
  // For a file about to be replaced: held by a second name, which the copy's
  // rename then takes its first name from, so that it is in place or held at
  // every moment. Where the file system has no second names (FAT, exFAT) it
  // is moved, and true returned. Announced by Held() once the copy is in
  // place, or taken back by Release() when it is not.
  bool Take(const Folder& folder, const std::string& path, const std::string& name);
  void Held(const std::string& path, const std::string& name, std::int64_t size);
  void Release(const Folder& folder, const std::string& path, const std::string& name, bool moved);
  // For a copy that found no room: removes the oldest held run other than
  // this run's. False when there is none.
  bool MakeRoom();
  // The run's closing line, when anything was held.
  void Finish();

 private:
  struct Run {
    std::string stamp;
    std::time_t time;
  };
  std::vector<Run> Runs(const Folder& held) const;
  void RemoveRun(const Folder& held, const Run& run, const std::string& reason);
  // This run's held folder for `path`, made with the folders above it.
  const Folder& HeldFolder(const std::string& path);
  void Line(const std::string& line);

  std::function<Folder()> own_;
  std::uint32_t bits_;
  int days_;
  std::ostream& out_;
  std::ostream& errors_;
  std::time_t start_;
  std::mutex lock_;
  std::optional<Folder> held_;                     // .tarnvel/held, once opened
  std::string stamp_;                              // this run's, once it held anything
  std::unordered_map<std::string, Folder> folders_;  // this run's folders by path ("" its own)
  std::int64_t files_ = 0, bytes_ = 0;
};

}  // namespace mirror
