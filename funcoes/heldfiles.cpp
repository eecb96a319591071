/*
 * Lists, puts back and deletes the runs the mirror tool held under a destination's held folder,
 * and puts a restore's report into words. Each entry point that takes a stamp checks it with
 * HeldStampTime first, so only a folder named like a run is ever walked. RunFiles gives a run's
 * files in path order: ListHeldRuns totals them, and RestoreHeldRun moves each one back through
 * RestoreFile before RemoveEmptyFolders prunes the run. File system errors land in error codes
 * rather than exceptions, so a failing entry ends a walk early or is reported per file.
 */
#include "funcoes/heldfiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

fs::path Native(const WideString& path) { return fs::path(path); }
WideString Wide(const fs::path& path) { return path.generic_u16string(); }

// Two digits or four at text[at], as a number; -1 when they are not digits.
int Digits(const WideString& text, size_t at, size_t count) {
  // The caller keeps at + count within the text; HeldStampTime checks the length is 20 first. For
  // example, "2026" at 0 with count 4 gives 2026.
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return -1;
    value = value * 10 + (text[i] - u'0');
  }
  return value;
}

fs::path RunFolder(const WideString& destination, const WideString& stamp) {
  return Native(HeldFolder(destination)) / Native(stamp);
}

// Every file and link under a run, relative to it, in path order; folders not listed.
std::vector<fs::path> RunFiles(const fs::path& run) {
  std::vector<fs::path> files;
  std::error_code ec;
  // All the calls share ec, so the first error, even one from is_directory or is_symlink, ends the
  // walk. A link to a folder is listed as a file and not entered.
  for (fs::recursive_directory_iterator it(run, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) files.push_back(it->path().lexically_relative(run));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The run's folders that hold nothing any more, deepest first, then the run itself.
void RemoveEmptyFolders(const fs::path& run) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(run, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  // A child path compares greater than its parent, so the reverse order empties run/x/y before
  // run/x.
  std::sort(folders.rbegin(), folders.rend());
  folders.push_back(run);
  // Removing a folder that still holds a file that stayed held fails into ec, which is ignored, so
  // that folder stays.
  for (const fs::path& folder : folders) fs::remove(folder, ec);  // only an empty folder goes
}

// Puts one held file back, beside its place when that is taken.
TRestoredFile RestoreFile(const fs::path& run, const fs::path& destination, const fs::path& relative,
                          const WideString& date) {
  // It starts as Failed, so each early return reports a failure with its Why.
  TRestoredFile file{Wide(relative), {}, TRestoredFile::TOutcome::Failed, {}};
  const fs::path target = destination / relative;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    file.Why = platform::FromUtf8(ec.message());
    return file;
  }
  // Attempt 0 is the original place. A taken name moves on to the next attempt: "clip.mp4", then
  // "clip (restaurado D).mp4", then "clip (restaurado D 2).mp4". Any other move error stops at
  // once and leaves the file held.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path name = attempt == 0 ? target
                                       : target.parent_path() / Native(RestoredBesideName(
                                                                    Wide(target.filename()), date, attempt));
    const platform::MoveOutcome moved = platform::MoveWithoutReplacing(Wide(run / relative), Wide(name));
    if (moved.nameTaken) continue;
    if (!moved.moved) {
      file.Why = platform::FromUtf8(platform::SystemErrorText(moved.error));
      return file;
    }
    // For example, destination/a/clip (restaurado D).mp4 is recorded as "a/clip (restaurado
    // D).mp4".
    file.RestoredAs = Wide(name.lexically_relative(destination));
    file.Outcome = attempt == 0 ? TRestoredFile::TOutcome::Restored : TRestoredFile::TOutcome::Beside;
    return file;
  }
  file.Why = u"todos os nomes para restaurar ao lado já existem";
  return file;
}

}  // namespace

WideString HeldFolder(const WideString& destination) {
  return IncludeTrailingPathDelimiter(destination) + u".tarnvel" + PathDelim + u"held";
}

std::optional<std::chrono::system_clock::time_point> HeldStampTime(const WideString& stamp) {
  // YYYY-MM-DDTHH.MM.SSZ
  if (stamp.size() != 20 || stamp[4] != u'-' || stamp[7] != u'-' || stamp[10] != u'T' || stamp[13] != u'.' ||
      stamp[16] != u'.' || stamp[19] != u'Z')
    return std::nullopt;
  // A non-digit gives -1 here, which the check below rejects.
  const int year = Digits(stamp, 0, 4), month = Digits(stamp, 5, 2), day = Digits(stamp, 8, 2);
  const int hour = Digits(stamp, 11, 2), minute = Digits(stamp, 14, 2), second = Digits(stamp, 17, 2);
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() rejects a month of 13 or a day past the month's end. A second of 60 is accepted.
  if (year < 0 || month < 0 || day < 0 || !date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

std::vector<THeldRun> ListHeldRuns(const WideString& destination) {
  std::vector<THeldRun> runs;
  std::error_code ec;
  // A missing held folder sets ec, and the list comes back empty.
  for (fs::directory_iterator it(Native(HeldFolder(destination)), ec), end; !ec && it != end; it.increment(ec)) {
    const WideString stamp = Wide(it->path().filename());
    const auto time = HeldStampTime(stamp);
    // Names that are no stamp, links and plain files are all skipped.
    if (!time || it->is_symlink(ec) || !it->is_directory(ec)) continue;
    THeldRun run{stamp, *time};
    for (const fs::path& file : RunFiles(it->path())) {
      ++run.Files;
      const fs::path path = it->path() / file;
      // symlink_status does not follow links, so a link counts as a file but adds no bytes.
      if (fs::is_regular_file(fs::symlink_status(path, ec))) run.Bytes += static_cast<int64_t>(fs::file_size(path, ec));
    }
    runs.push_back(std::move(run));
  }
  // The runs are ordered by parsed time, newest first, not by folder name.
  std::sort(runs.begin(), runs.end(), [](const THeldRun& a, const THeldRun& b) { return a.Time > b.Time; });
  return runs;
}

WideString RestoredBesideName(const WideString& name, const WideString& date, int attempt) {
  // The extension is what follows the last dot, unless that dot begins the name.
  size_t dot = name.rfind(u'.');
  // With no dot, or only a leading one, the mark goes at the end: ".hidden" becomes ".hidden
  // (restaurado D)".
  if (dot == WideString::npos || dot == 0) dot = name.size();
  WideString mark = u" (restaurado " + date;
  // Attempt 1 carries no count; from attempt 2 on, the number follows the date.
  if (attempt > 1) mark += u" " + platform::FromUtf8(std::to_string(attempt));
  return name.substr(0, dot) + mark + u")" + name.substr(dot);
}

std::vector<TRestoredFile> RestoreHeldRun(const WideString& destination, const WideString& stamp,
                                          const WideString& date) {
  std::vector<TRestoredFile> report;
  // A name that fails the stamp check cannot be ".." or a path, so nothing outside the held folder
  // is walked.
  if (!HeldStampTime(stamp)) return report;
  const fs::path run = RunFolder(destination, stamp);
  // A link named like a run would lead anywhere: only a real run folder is walked.
  std::error_code ec;
  // symlink_status keeps a link named like a run from being followed.
  if (!fs::is_directory(fs::symlink_status(run, ec))) return report;
  for (const fs::path& relative : RunFiles(run))
    report.push_back(RestoreFile(run, Native(destination), relative, date));
  // This runs even when some files failed; their folders keep them.
  RemoveEmptyFolders(run);
  return report;
}

bool DeleteHeldRun(const WideString& destination, const WideString& stamp) {
  // A name that is no stamp could be ".." or a path: nothing outside a run goes.
  if (!HeldStampTime(stamp)) return false;
  const fs::path run = RunFolder(destination, stamp);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(run, ec))) return false;
  // remove_all removes the links inside the run, not what they point to.
  fs::remove_all(run, ec);
  return !ec;
}

namespace {

WideString Count(size_t count) { return platform::FromUtf8(std::to_string(count)); }

WideString ReportLine(const TRestoredFile& file) {
  if (file.Outcome == TRestoredFile::TOutcome::Failed) return file.Path + u": " + file.Why + u" (continua guardado)";
  return file.Path + u" → " + file.RestoredAs;
}

}  // namespace

WideString RestoreReportText(const std::vector<TRestoredFile>& report, size_t lines) {
  size_t counts[3] = {0, 0, 0};
  // The counts are indexed by enum value: Restored 0, Beside 1, Failed 2. The order of the enum
  // matters.
  for (const TRestoredFile& file : report) ++counts[static_cast<int>(file.Outcome)];
  WideString text = u"Restaurados no lugar: " + Count(counts[0]) + u"; ao lado de um arquivo que já existia: " +
                    Count(counts[1]) + u"; continuam guardados: " + Count(counts[2]) + u".";
  std::vector<const TRestoredFile*> order;
  // Failed lines come first, then Beside, then Restored, keeping path order within each group.
  for (const TRestoredFile::TOutcome outcome :
       {TRestoredFile::TOutcome::Failed, TRestoredFile::TOutcome::Beside, TRestoredFile::TOutcome::Restored})
    for (const TRestoredFile& file : report)
      if (file.Outcome == outcome) order.push_back(&file);
  for (size_t i = 0; i < order.size() && i < lines; ++i) text += (i == 0 ? u"\n\n" : u"\n") + ReportLine(*order[i]);
  if (order.size() > lines) text += u"\ne mais " + Count(order.size() - lines);
  return text;
}
