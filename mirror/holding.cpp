/*
 * Keeps what a run takes out of the destination in per-run folders named by stamp, and trims older
 * runs. Trim opens the held folder at the start and removes runs by age, then by low space.
 * HeldFolder makes this run's stamp folder on its first call and caches a Folder per path in
 * folders_, so Hold and Take only lock while looking one up and move or link outside the lock.
 * Held counts and prints what stayed, Release undoes a Take, MakeRoom drops the oldest other run,
 * and Finish prints totals or removes an unused stamp folder.
 */
#include "mirror/holding.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "mirror/checksums.h"

namespace mirror {
namespace {

// Seconds in a day; days_ times this is the age limit in Trim.
constexpr std::time_t kDay = 24 * 60 * 60;

// "" stands for the destination's root, so a name there gets no leading slash.
std::string Join(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

bool LowOnSpace(const Folder& folder) {
  try {
    const Folder::Space space = folder.SpaceOf();
    // True under a tenth free: with a total of 1000, 99 free is low (990 < 1000), but 100 free is
    // not.
    return space.free * 10 < space.total;
  } catch (const std::system_error&) {
    return false;  // a file system that cannot tell: held runs go by age alone
  }
}

// Removes folder `name` of `parent` and all it holds, counting its files.
void RemoveTree(const Folder& parent, const std::string& name, std::int64_t& files, std::int64_t& bytes) {
  {
    // The block ends, releasing this Folder, before RemoveEmptyFolder runs. Links are not
    // followed: a link to a folder lists as Kind::Link and is removed as one entry, never walked
    // into.
    const Folder folder = parent.OpenChild(name, false);
    for (const Entry& e : folder.List(false)) {
      if (e.kind == Kind::Folder) {
        RemoveTree(folder, e.name, files, bytes);
        continue;
      }
      folder.RemoveFile(e.name);
      ++files;
      // Every removed entry counts as a file, but only Kind::File entries add their size.
      if (e.kind == Kind::File) bytes += e.size;
    }
  }
  parent.RemoveEmptyFolder(name);
}

}  // namespace

std::string HeldStamp(std::time_t when) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &when);
#else
  gmtime_r(&when, &tm);
#endif
  char text[32];
  // For time 0 this gives "1970-01-01T00.00.00Z", 20 characters, the length HeldTime requires.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d.%02d.%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<std::time_t> HeldTime(const std::string& stamp) {
  std::tm tm{};
  char zone = 0;
  // %c only makes sure a last character exists; whether it is 'Z' is settled by the round trip
  // below.
  if (stamp.size() != 20 || std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d.%2d.%2d%c", &tm.tm_year, &tm.tm_mon,
                                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
#ifdef _WIN32
  const std::time_t when = _mkgmtime(&tm);
#else
  const std::time_t when = timegm(&tm);
#endif
  // Read back as written: "2026-02-31..." or a name of another shape is none.
  if (when == -1 || HeldStamp(when) != stamp) return std::nullopt;
  return when;
}

Holding::Holding(std::function<Folder()> own, std::uint32_t folderBits, int days, std::ostream& out,
                 std::ostream& errors)
    : own_(std::move(own)), bits_(folderBits), days_(days), out_(out), errors_(errors), start_(std::time(nullptr)) {}

void Holding::Line(const std::string& line) {
  // In one write and at once, as the copies' lines that other threads write
  // to the same output: the program follows the run by them.
  out_ << (line + '\n') << std::flush;
}

// Only folders whose names read back as stamps count. The stamps have a fixed width, so sorting
// them as strings puts the oldest first.
std::vector<Holding::Run> Holding::Runs(const Folder& held) const {
  std::vector<Run> runs;
  for (const Entry& e : held.List(false)) {
    if (e.kind != Kind::Folder) continue;
    if (const std::optional<std::time_t> when = HeldTime(e.name)) runs.push_back({e.name, *when});
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.stamp < b.stamp; });
  return runs;
}

void Holding::Trim(const Folder& destination) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    // If this fails, held_ stays empty and HeldFolder makes the folder on the first hold.
    held_.emplace(destination.OpenBelow(std::string(kOwnFolder) + "/" + kHeldFolder));
  } catch (const std::system_error&) {
    return;  // nothing held yet
  }
  std::vector<Run> runs;
  try {
    runs = Runs(*held_);
  } catch (const std::system_error& e) {
    errors_ << "ERROR : Scanning Held Files " << kOwnFolder << '/' << kHeldFolder << " : " << e.code().message()
            << '\n';
    return;
  }
  const std::time_t now = std::time(nullptr);
  // With days_ at 7, a run 8 days old goes. The size check keeps the newest run, however old.
  while (runs.size() > 1 && now - runs.front().time > days_ * kDay) {
    RemoveRun(*held_, runs.front(), "older than " + std::to_string(days_) + " days");
    runs.erase(runs.begin());
  }
  // Space is asked again after each removal, so only as many runs go as are needed.
  while (runs.size() > 1 && LowOnSpace(destination)) {
    RemoveRun(*held_, runs.front(), "less than 10% free");
    runs.erase(runs.begin());
  }
}

// A run that fails to go is reported and left on disk; callers still drop it from their list.
void Holding::RemoveRun(const Folder& held, const Run& run, const std::string& reason) {
  std::int64_t files = 0, bytes = 0;
  try {
    RemoveTree(held, run.stamp, files, bytes);
    Line("Held Run Removed : " + run.stamp + " : " + std::to_string(files) + " files, " + std::to_string(bytes) +
         " bytes : " + reason);
  } catch (const std::system_error& e) {
    errors_ << "ERROR : Removing Held Run " << kOwnFolder << '/' << kHeldFolder << '/' << run.stamp << " : "
            << e.code().message() << '\n';
  }
}

const Folder& Holding::HeldFolder(const std::string& path) {
  // Only the first call of a run gets here; stamp_ stays set afterwards.
  if (stamp_.empty()) {
    if (!held_) {
      const Folder own = own_();
      try {
        own.MakeChild(kHeldFolder, bits_);
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::file_exists) throw;
      }
      held_.emplace(own.OpenChild(kHeldFolder, false));
    }
    // Unique per run: a run started in the same second as one before takes the next free one.
    for (std::time_t when = start_;; ++when) {
      try {
        held_->MakeChild(HeldStamp(when), bits_);
      } catch (const std::system_error& e) {
        if (e.code() == std::errc::file_exists) continue;
        throw;
      }
      stamp_ = HeldStamp(when);
      break;
    }
    folders_.emplace("", held_->OpenChild(stamp_, false));
  }
  if (const auto it = folders_.find(path); it != folders_.end()) return it->second;
  const size_t slash = path.rfind('/');
  // Recursion makes the parents first: "a/b" needs "a", which needs "".
  const Folder& parent = HeldFolder(slash == std::string::npos ? "" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  try {
    parent.MakeChild(name, bits_);
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::file_exists) throw;
  }
  // The map's elements stay where they are as it grows.
  return folders_.emplace(path, parent.OpenChild(name, false)).first->second;
}

void Holding::Hold(const Folder& folder, const std::string& path, const std::string& name, std::int64_t size) {
  const Folder* to = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The move itself runs outside the lock; the pointer stays usable because elements of the map
    // do not move.
    to = &HeldFolder(path);
  }
  folder.MoveChild(name, *to, name);
  Held(path, name, size);
}

bool Holding::Take(const Folder& folder, const std::string& path, const std::string& name) {
  const Folder* to = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    to = &HeldFolder(path);
  }
  try {
    // A second name leaves the file in place and returns false. Any error other than not permitted
    // or not supported propagates; those two fall back to a move.
    folder.LinkChild(name, *to, name);
    return false;
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::operation_not_permitted && e.code() != std::errc::operation_not_supported) throw;
  }
  folder.MoveChild(name, *to, name);
  return true;
}

void Holding::Held(const std::string& path, const std::string& name, std::int64_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  ++files_;
  bytes_ += size;
  Line("Held File : " + std::to_string(size) + " : " + Join(path, name));
}

void Holding::Release(const Folder& folder, const std::string& path, const std::string& name, bool moved) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    if (moved) {
      // at() throws for a path never made by HeldFolder; that is swallowed below and nothing
      // changes.
      folders_.at(path).MoveChild(name, folder, name);
    } else {
      // Not moved means the file still has its own name, so removing the held second name undoes
      // the Take.
      folders_.at(path).RemoveFile(name);
    }
  } catch (const std::exception&) {
    // Left held: nothing is lost, and it goes with its run.
  }
}

bool Holding::MakeRoom() {
  std::lock_guard<std::mutex> guard(lock_);
  // False until Trim or HeldFolder has opened the held folder.
  if (!held_) return false;
  std::vector<Run> runs;
  try {
    runs = Runs(*held_);
  } catch (const std::system_error&) {
    return false;
  }
  // The current run is never removed to make room.
  std::erase_if(runs, [this](const Run& run) { return run.stamp == stamp_; });
  if (runs.empty()) return false;
  RemoveRun(*held_, runs.front(), "no space for a copy");
  return true;
}

void Holding::Finish() {
  std::lock_guard<std::mutex> guard(lock_);
  if (stamp_.empty()) return;
  if (files_ > 0) {
    Line("Held : " + std::to_string(files_) + " files, " + std::to_string(bytes_) + " bytes : " + kOwnFolder + "/" +
         kHeldFolder + "/" + stamp_);
    return;
  }
  // Made for a file that could not be held after all.
  folders_.clear();
  std::int64_t files = 0, bytes = 0;
  try {
    RemoveTree(*held_, stamp_, files, bytes);
  } catch (const std::system_error&) {
  }
}

}  // namespace mirror
