/*
 * Tells a run in one status line built from its entry. A fresh record goes through FormatRunRecord
 * and ParseRunLog, so a run that just ended reads the same as one read back from the log.
 */
#include "funcoes/runsummary.h"

namespace {

std::string Counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "YYYY-MM-DD hh:mm:ss" as "DD/MM hh:mm"; anything else as it is.
std::string ShortTime(const std::string& start) {
  // Positions 4 and 10 must hold '-' and ' ' for the "YYYY-MM-DD hh:mm" layout; the day and month
  // are then swapped into "DD/MM".
  if (start.size() < 16 || start[4] != '-' || start[10] != ' ') return start;
  return start.substr(8, 2) + "/" + start.substr(5, 2) + " " + start.substr(11, 5);
}

}  // namespace

std::string RunSummaryLine(const TRunEntry& entry) {
  std::string line = ShortTime(entry.Start) + " \u00b7 " + RunResult(entry);
  if (!entry.FilesCopied) return line;
  line += ": " + Counted(*entry.FilesCopied, "copiado", "copiados");
  // The size is shown only when at least one file was copied.
  if (entry.BytesCopied && *entry.FilesCopied > 0) line += " (" + HumanSize(*entry.BytesCopied) + ")";
  line += ", " + Counted(entry.Extras.value_or(0), "removido", "removidos");
  return line + ", " + Counted(entry.Failed.value_or(0), "falha", "falhas");
}

TRunEntry RunEntryOf(const TRunRecord& record) { return ParseRunLog(FormatRunRecord(record)).front(); }
