#include "funcoes/hotfolder.h"

#include <algorithm>
#include <iterator>

#include "funcoes/mirrorfailures.h"
#include "platform/dirwatch.h"
#include "platform/fs.h"

THotFolderSchedule::TAsk THotFolderSchedule::Armed() {
  // Files of the folder watched before are no concern of this one.
  FInUse.clear();
  FQuietAt.clear();
  return Ask(nullptr);
}

THotFolderSchedule::TAsk THotFolderSchedule::Reported(const WideString& path, Clock::time_point readAt,
                                                      Clock::time_point now) {
  if (FRunStart && readAt < *FRunStart) return TAsk::Nothing;
  if (Held(path, now)) {
    FFailedRuns = 0;
    return TAsk::Nothing;
  }
  return NewAsk(&path);
}

THotFolderSchedule::TAsk THotFolderSchedule::Lost(Clock::time_point readAt) {
  if (FRunStart && readAt < *FRunStart) return TAsk::Nothing;
  return NewAsk(nullptr);
}

THotFolderSchedule::TAsk THotFolderSchedule::NewAsk(const WideString* path) {
  FFailedRuns = 0;
  return Ask(path);
}

THotFolderSchedule::TAsk THotFolderSchedule::Ask(const WideString* path) {
  if (!FRunning) return TAsk::Run;
  if (path && FAsked.size() < NamesKept)
    FAsked.insert(*path);
  else
    FAskedAny = true;
  return TAsk::AfterRun;
}

void THotFolderSchedule::RunStarted(Clock::time_point at) {
  FRunning = true;
  FRunStart = at;
  FRunAgainAt.reset();  // this run is the one owed
  FAsked.clear();
  FAskedAny = false;
}

bool THotFolderSchedule::RunEnded(const std::vector<WideString>& inUse, Clock::time_point now, TRunEnd end) {
  FRunning = false;
  // Only a run that ended by itself saw the changes read before it started.
  const bool covered = end == TRunEnd::Done || end == TRunEnd::Failed;
  if (covered)
    FCoveredFrom = FRunStart;
  else
    FRunStart = FCoveredFrom;
  // What this run copied is no longer in use; what it left is.
  FInUse = std::set<WideString>(inUse.begin(), inUse.end());
  std::erase_if(FQuietAt, [&](const auto& wait) { return !FInUse.contains(wait.first); });
  bool owed = FAskedAny;
  // An ask about a file this run left that is still being written waits for
  // the writer; a file done since the run met it needs the run it missed.
  for (const WideString& path : FAsked) owed = owed || !Held(path, now);
  for (const WideString& path : inUse) owed = !Held(path, now) || owed;
  FAsked.clear();
  FAskedAny = false;
  FRunAgainAt = RunAgainAt(end, now);
  // The user stopped the run on purpose: what it owes waits for the next
  // report. After a crash the run owed keeps its gap.
  return owed && covered;
}

std::optional<THotFolderSchedule::Clock::time_point> THotFolderSchedule::RunAgainAt(TRunEnd end,
                                                                                    Clock::time_point now) {
  switch (end) {
    case TRunEnd::Done:
      FFailedRuns = 0;
      return std::nullopt;
    case TRunEnd::Stopped:
      return std::nullopt;
    case TRunEnd::Fatal: {
      // A copy that crashes on every run is not started over and over.
      Clock::time_point at = now;
      if (FLastFatalRun) at = std::max(at, *FLastFatalRun + Intervals.FatalGap);
      FLastFatalRun = at;
      return at;
    }
    case TRunEnd::Failed:
      break;
  }
  static constexpr int Waits[] = {1, 2, 4, 8, 10};  // in RetryUnit, the last one repeated
  const int wait = Waits[std::min<size_t>(FFailedRuns++, std::size(Waits) - 1)];
  return now + Intervals.RetryUnit * wait;
}

std::optional<THotFolderSchedule::Clock::time_point> THotFolderSchedule::NextLook() const {
  std::optional<Clock::time_point> next = FRunAgainAt;
  for (const auto& wait : FQuietAt)
    if (!next || wait.second < *next) next = wait.second;
  return next;
}

THotFolderSchedule::TAsk THotFolderSchedule::Look(Clock::time_point now) {
  std::vector<WideString> due;
  for (const auto& [path, at] : FQuietAt)
    if (at <= now) due.push_back(path);
  TAsk ask = TAsk::Nothing;
  if (FRunAgainAt && *FRunAgainAt <= now) {
    FRunAgainAt.reset();
    ask = Ask(nullptr);
  }
  for (const WideString& path : due) {
    FQuietAt.erase(path);
    if (!Held(path, now)) ask = Ask(&path);
  }
  return ask;
}

bool THotFolderSchedule::Held(const WideString& path, Clock::time_point now) {
  if (!FInUse.contains(path)) return false;
  const platform::FileActivity activity = FProbe(path);
  bool held = false;
  if (activity.writer == platform::FileWriter::Open) {
    held = true;
    // Its close is reported where the watch tells of closes; elsewhere it is
    // looked at again once it could have been quiet.
    if (!platform::DirWatchReportsClose) FQuietAt[path] = now + Quiet;
  } else if (activity.writer == platform::FileWriter::Unknown && activity.sinceChange &&
             *activity.sinceChange < Quiet) {
    // No close to wait for: look again once it has been quiet long enough.
    FQuietAt[path] = now + (Quiet - std::chrono::duration_cast<Clock::duration>(*activity.sinceChange));
    held = true;
  }
  if (!held) {
    FInUse.erase(path);
    FQuietAt.erase(path);
  }
  return held;
}

THotFolderSchedule::TRunEnd RunEndOf(const platform::ChildEnd& end, const TMirrorFailures& failures, bool stopped) {
  using TRunEnd = THotFolderSchedule::TRunEnd;
  if (stopped) return TRunEnd::Stopped;
  if (!end.known) return TRunEnd::Done;  // nothing is known against the run
  if (MirrorCrashed(end) || (end.exitCode & 16) != 0) return TRunEnd::Fatal;
  // Files only in use are the writer's business: they wait for its close.
  const bool onlyInUse = failures.Count(false) == 0 && failures.Count(true) > 0;
  // Removals the guard held back wait for the user, not for a retry: every
  // copy was made.
  const bool onlyGuard = failures.Count(false) == 0 && failures.Guard();
  return (end.exitCode & 8) != 0 && !onlyInUse && !onlyGuard ? TRunEnd::Failed : TRunEnd::Done;
}

std::vector<WideString> FilesLeftInUse(const TMirrorFailures& failures, const WideString& sourceRoot,
                                       const WideString& destinationRoot) {
  // "ERROR : File In Use <path> : <reason>" from the mirror tool, which names
  // the source's file (a tool of an older build named the file where it would
  // land); "ERROR 32 (0x00000020) Copying File <path> : <reason>" from
  // robocopy.exe. Each is taken back to the source's file.
  // A name may hold " : " itself (a Linux file name may): the reason is what
  // follows the last one, unless the whole rest names the file.
  static const WideString tool = u"ERROR : File In Use ", copying = u"Copying File ", reason = u" : ";
  std::vector<WideString> files;
  for (const WideString& text : failures.InUseLines()) {
    size_t start = text.starts_with(tool) ? tool.size() : text.find(copying);
    if (start == WideString::npos) continue;
    if (start != tool.size()) start += copying.size();
    const size_t end = text.rfind(reason);
    WideString path = text.substr(start);
    if (end != WideString::npos && end >= start && !FileExists(path)) path.resize(end - start);
    if (path.empty()) continue;
    const WideString destination = IncludeTrailingPathDelimiter(destinationRoot);
    if (platform::SamePathName(path.substr(0, destination.size()), destination))
      path = IncludeTrailingPathDelimiter(sourceRoot) + path.substr(destination.size());
    else if (!IsFullPath(path))
      path = IncludeTrailingPathDelimiter(sourceRoot) + path;
    files.push_back(std::move(path));
  }
  return files;
}

namespace {

// folder or one of the folders above it is mountPoint, by name.
bool Holds(const WideString& mountPoint, const WideString& folder) {
  const WideString outer = platform::ResolvedPath(mountPoint);
  for (WideString path = platform::ResolvedPath(folder);;) {
    if (platform::SamePathName(path, outer)) return true;
    WideString parent = ExtractFileDir(path);
    if (parent.empty() || parent == path) return false;
    path = std::move(parent);
  }
}

}  // namespace

WideString DiskMountPoint(const WideString& folder) {
  if (folder.empty()) return {};
  for (WideString path = platform::ResolvedPath(folder);;) {
    WideString parent = ExtractFileDir(path);
    // The root itself, or a folder that stopped existing on the way: nothing to guard.
    if (parent.empty() || parent == path) return {};
    if (platform::IsMountPoint(path)) return path;
    path = std::move(parent);
  }
}

bool DiskConnected(const WideString& mountPoint, const WideString& folder) {
  return mountPoint.empty() || !Holds(mountPoint, folder) || platform::IsMountPoint(mountPoint);
}

WideString DiskToRemember(const WideString& remembered, const WideString& folder) {
  if (!DiskConnected(remembered, folder)) return remembered;
  return DiskMountPoint(folder);
}
