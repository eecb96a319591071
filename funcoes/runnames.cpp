/*
 * Counts what a run removed or held by passing each output line through the readers in turn. A
 * line that ParseFileLine reads as an Extra file counts as removed. Otherwise the "Held File",
 * "Held Run Removed" and "Held" prefixes fill in the held names, the old held runs and the tool's
 * own totals. Counts and bytes grow with every line read, while names stop at NamesKept.
 */
#include "funcoes/runnames.h"

#include <charconv>
#include <optional>

#include "funcoes/copyprogress.h"

namespace {

std::optional<int64_t> Whole(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole view must be the number: "12 " or an empty view gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool Starts(std::string_view& line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  line.remove_prefix(prefix.size());
  return true;
}

// "<count> files, <bytes> bytes : <rest>" into its parts.
bool ReadCounts(std::string_view text, int64_t& count, int64_t& bytes, std::string_view& rest) {
  // 8 and 9 are the lengths of " files, " and " bytes : ". For example, "3 files, 4096 bytes :
  // Held" gives count 3, bytes 4096 and rest "Held".
  const size_t files = text.find(" files, "), bytesEnd = text.find(" bytes : ");
  if (files == std::string_view::npos || bytesEnd == std::string_view::npos || bytesEnd < files) return false;
  const std::optional<int64_t> c = Whole(text.substr(0, files));
  const std::optional<int64_t> b = Whole(text.substr(files + 8, bytesEnd - files - 8));
  if (!c || !b) return false;
  count = *c;
  bytes = *b;
  rest = text.substr(bytesEnd + 9);
  return true;
}

}  // namespace

void TRunNames::Add(TNamedFiles& files, int64_t bytes, std::string name) {
  ++files.Count;
  files.Bytes += bytes;
  // Past NamesKept, the name is dropped but the file is still counted and its bytes added.
  if (files.Names.size() < NamesKept) files.Names.push_back(std::move(name));
}

void TRunNames::Line(std::string_view line) {
  // Extra file lines are tried first; any other line goes on to the prefix tests.
  if (const std::optional<TFileLine> file = ParseFileLine(line); file && file->Kind == TFileLine::TKind::Extra) {
    Add(Removed, file->Bytes, file->Name);
    return;
  }
  // Starts advances the line only when it matches, so a failed test leaves the line whole for the
  // next one.
  if (Starts(line, "Held File : ")) {
    const size_t colon = line.find(" : ");
    // The size is the text before the first " : " and the path everything after it, so a path that
    // contains " : " stays whole; a line with no readable size is dropped.
    const std::optional<int64_t> size = colon == std::string_view::npos ? std::nullopt : Whole(line.substr(0, colon));
    if (size) Add(Held, *size, std::string(line.substr(colon + 3)));
  } else if (Starts(line, "Held Run Removed : ")) {
    HeldRunsRemoved.emplace_back(line);
  } else if (Starts(line, "Held : ")) {
    int64_t count = 0, bytes = 0;
    std::string_view folder;
    // The tool's own totals: every file held, named or not.
    if (ReadCounts(line, count, bytes, folder)) {
      // These totals replace the count and bytes summed from the "Held File" lines so far; the
      // names already kept stay.
      Held.Count = count;
      Held.Bytes = bytes;
      HeldFolder = folder;
    }
  }
}
