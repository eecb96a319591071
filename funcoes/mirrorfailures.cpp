/*
 * Gathers the mirror tool's failure lines from its output and turns an ended run into a notice for
 * the user. Feed splits the bytes into lines, and EndLine keeps those that begin with ERROR,
 * joining a numbered robocopy.exe failure to the reason on a later line. Finish must follow the
 * last bytes to flush a partial line and a failure still waiting for its reason. Keep sorts each
 * failure into removal guard, in use or other, counting all of them but storing at most LinesKept
 * of each kind for display.
 */
#include "funcoes/mirrorfailures.h"

#include "funcoes/failuresummary.h"

namespace {

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The line from its word ERROR on, or empty when it names no failure. Before
// the word only a date and a time may stand.
std::string_view FailureText(std::string_view line) {
  // Leading digits, slashes, colons, dashes, dots, spaces and tabs are skipped as a date and time.
  const size_t start = line.find_first_not_of("0123456789/:-. \t");
  if (start == std::string_view::npos) return {};
  const std::string_view text = line.substr(start);
  // "ERROR" must be followed by a space, a colon or the end, so "ERRORS" is no failure.
  if (!StartsWith(text, "ERROR") || (text.size() > 5 && text[5] != ' ' && text[5] != ':')) return {};
  return text;
}

// robocopy.exe's numbered form, whose reason follows on the next line.
bool AwaitsReason(std::string_view text) {
  const size_t digits = text.find_first_not_of("0123456789", 6);
  // "ERROR 32 (0x00000020) ..." has digits from offset 6 followed by " (0x", so it awaits its
  // reason; "ERROR : File In Use" has a colon at offset 6 and does not.
  return text.size() > 6 && digits != 6 && digits != std::string_view::npos && StartsWith(text.substr(digits), " (0x");
}

bool InUse(std::string_view text) {
  return StartsWith(text, "ERROR 32 (0x00000020)") || StartsWith(text, "ERROR 33 (0x00000021)") ||
         StartsWith(text, "ERROR : File In Use ");
}

}  // namespace

void TMirrorFailures::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n') {
      EndLine();
    } else if (c != '\r' && FCurrent.size() < LineBytes) {
      FCurrent += c;
    }
  }
}

void TMirrorFailures::Finish() {
  if (!FCurrent.empty()) EndLine();
  if (!FPending.empty()) Keep(std::move(FPending));
  FPending.clear();
}

void TMirrorFailures::EndLine() {
  std::string line = std::move(FCurrent);
  FCurrent.clear();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (OnLine) OnLine(line);
  const std::string_view failure = FailureText(line);
  if (failure.empty()) {
    const size_t start = line.find_first_not_of(" \t");
    // Blank lines keep a pending failure waiting; the first non-blank line becomes its reason.
    if (!FPending.empty() && start != std::string::npos) {
      Keep(FPending + " : " + line.substr(start));
      FPending.clear();
    }
    return;
  }
  // A new failure arriving before a reason keeps the pending one without it.
  if (!FPending.empty()) Keep(std::move(FPending));
  FPending.clear();
  if (AwaitsReason(failure))
    FPending = std::string(failure);
  else
    Keep(std::string(failure));
}

void TMirrorFailures::Keep(std::string text) {
  if (const std::optional<TRemovalGuard> guard = RemovalGuardOf(text)) {
    FGuard = guard;
    return;
  }
  const bool inUse = InUse(text);
  int64_t& count = inUse ? FInUse : FOthers;
  // Every failure is counted. In-use lines past LinesKept still go to FInUseLines, so
  // FilesLeftInUse sees every file left in use.
  const bool shown = static_cast<uint64_t>(count++) < LinesKept;
  if (!shown && !inUse) return;
  WideString line = platform::ChildOutputText(text);
  if (inUse) FInUseLines.push_back(line);
  if (shown) FLines.push_back({std::move(line), inUse});
}

// A signal, or an exit code outside 0..31, counts as a crash.
bool MirrorCrashed(const platform::ChildEnd& end) { return end.signal != 0 || end.exitCode < 0 || end.exitCode > 31; }

WideString MirrorFailureNotice(const platform::ChildEnd& end, const TMirrorFailures& failures, bool stopped,
                               bool hotFolder) {
  if (stopped || !end.known) return {};
  const bool crashed = MirrorCrashed(end);
  if (!crashed && (end.exitCode & (8 | 16)) == 0) return {};
  const bool onlyInUse = !crashed && (end.exitCode & 16) == 0 && failures.Count(false) == 0 && failures.Count(true) > 0;
  // A hot-folder run whose only failures are files in use gets no notice.
  if (hotFolder && onlyInUse) return {};
  const bool onlyGuard = !crashed && (end.exitCode & 16) == 0 && failures.Guard() && failures.Count(false) == 0 &&
                         (hotFolder || failures.Count(true) == 0);
  if (onlyGuard) return {};

  WideString text = u"Sincronismo incompleto: a pasta de destino não é uma cópia completa da pasta de origem.";
  const int64_t total = failures.Count(false) + (hotFolder ? 0 : failures.Count(true));
  int64_t shown = 0;
  for (const TMirrorFailures::Line& line : failures.Lines()) {
    // In a hot-folder run, in-use lines are neither shown nor counted in the total, so "..."
    // appears only for other failures beyond those listed.
    if ((hotFolder && line.inUse) || shown == static_cast<int64_t>(TMirrorFailures::LinesKept)) continue;
    text += (shown++ == 0 ? u"\n\n" : u"\n") + FailureSummary(line.text);
  }
  if (total > shown) text += u"\n...";
  return text;
}
