// What the mirror tool kept instead of removing it: each run's files under
// <destination>/.tarnvel/held/<run stamp>/<path relative to the destination>,
// the stamp being the run's start in UTC, "YYYY-MM-DDTHH.MM.SSZ". Listed,
// put back and deleted here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "funcoes/funcoes.h"

// <destination>/.tarnvel/held
WideString HeldFolder(const WideString& destination);

// The instant a run stamp names; nothing for any other name.
std::optional<std::chrono::system_clock::time_point> HeldStampTime(const WideString& stamp);

struct THeldRun {
  WideString Stamp;
  std::chrono::system_clock::time_point Time;
  int64_t Files = 0;  // files and links, folders not counted
  int64_t Bytes = 0;  // the files' sizes; a link counts nothing
};

// The destination's held runs, newest first. Folders whose names are no run
// stamp are not runs; none for a destination without any.
std::vector<THeldRun> ListHeldRuns(const WideString& destination);

// Where one held file went when its run was put back.
struct TRestoredFile {
  enum class TOutcome { Restored, Beside, Failed };
  WideString Path;        // relative to the destination, as it was held
  WideString RestoredAs;  // relative to the destination; empty when it stayed held
  TOutcome Outcome = TOutcome::Failed;
  WideString Why;         // the system's reason for a failure
};

// The name a file is put back under when its place is taken:
// "clip.mp4" -> "clip (restaurado 2026-12-13).mp4"; from the second try on a
// count follows the date: "clip (restaurado 2026-12-13 2).mp4".
WideString RestoredBesideName(const WideString& name, const WideString& date, int attempt);

// Moves every file of a held run back to its place in the destination,
// making the folders it needs. A file whose place is taken again is never
// put over it: it goes beside it under RestoredBesideName (date is today's,
// "AAAA-MM-DD"). A file that cannot be moved stays held and is reported. The
// run's folders that end up empty are removed, the run's own too. Every file
// of the run is in the report, in path order; an unknown stamp has none.
std::vector<TRestoredFile> RestoreHeldRun(const WideString& destination, const WideString& stamp,
                                          const WideString& date);

// A restore's report in words: how many files went back to their places,
// how many beside a file that took their place, how many stayed held; then
// one line per file, those beside or held first: "a → b", "a: why", at most
// lines of them, then how many more.
WideString RestoreReportText(const std::vector<TRestoredFile>& report, size_t lines);

// Deletes a held run and everything in it, links not followed. False when
// the stamp names no run, or something of it could not be removed.
bool DeleteHeldRun(const WideString& destination, const WideString& stamp);
