/*
 * Reads the copy program's per-file output lines and turns its figures into the progress window's
 * text. ParseFileLine splits a line into tab-separated fields and parses its size. TCopyProgress
 * passes each line through it, keeps only copies, and updates the current name and the running
 * totals. CopyPace works out the speed and the time left, and CopyFigures and HumanDuration write
 * them in Portuguese.
 */
#include "funcoes/copyprogress.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

#include "funcoes/runhistory.h"

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The line's fields between tabs, blank ones dropped.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const size_t tab = line.find('\t');
    // Each field is trimmed, so "\t    New File  \t\t  12.5 m\tclip.mp4" gives "New File", "12.5
    // m" and "clip.mp4"; the empty field between the two tabs is dropped.
    if (const std::string_view field = Trim(line.substr(0, tab)); !field.empty()) fields.push_back(field);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

// "1024", "12.5 m", "3 g": bytes, scaled by 1024 per unit.
std::optional<int64_t> ParseSize(std::string_view text) {
  double whole = 0, fraction = 0, scale = 1;
  size_t at = 0;
  bool digits = false, point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digits = true;
      if (point)
        fraction += (c - '0') * (scale /= 10);
      else
        whole = whole * 10 + (c - '0');
    } else {
      break;
    }
  }
  if (!digits) return std::nullopt;
  const std::string_view unit = Trim(text.substr(at));
  static constexpr std::string_view Units = "kmgt";
  double factor = 1;
  // The unit must be one lowercase letter, and its place in "kmgt" plus one gives the number of
  // 1024 factors, so "12.5 m" is 12.5 × 1048576 = 13107200 bytes; any other unit text fails.
  if (unit.size() == 1 && Units.find(unit[0]) != std::string_view::npos)
    for (size_t i = 0; i <= Units.find(unit[0]); ++i) factor *= 1024;
  else if (!unit.empty())
    return std::nullopt;
  return static_cast<int64_t>((whole + fraction) * factor + 0.5);
}

}  // namespace

std::optional<TFileLine> ParseFileLine(std::string_view line) {
  // What follows a carriage return is robocopy's percentage of the file.
  line = line.substr(0, line.find('\r'));
  const std::vector<std::string_view> fields = Fields(line);
  // The line must have exactly three fields (class, size and name); a name with a tab inside gives
  // four, and the line is not taken.
  if (fields.size() != 3) return std::nullopt;
  static constexpr std::array<std::string_view, 4> Copies = {"New File", "Newer", "Older", "Changed"};
  TFileLine::TKind kind;
  if (fields[0] == "*EXTRA File")
    kind = TFileLine::TKind::Extra;
  else if (std::find(Copies.begin(), Copies.end(), fields[0]) != Copies.end())
    kind = TFileLine::TKind::Copy;
  else
    return std::nullopt;
  const std::optional<int64_t> bytes = ParseSize(fields[1]);
  if (!bytes) return std::nullopt;
  return TFileLine{kind, *bytes, std::string(fields[2])};
}

void TCopyProgress::Line(std::string_view line) {
  const std::optional<TFileLine> file = ParseFileLine(line);
  // Extra lines are parsed but not counted: only copies move the file and byte totals on.
  if (!file || file->Kind != TFileLine::TKind::Copy) return;
  FCurrent = file->Name;
  ++FFilesBegun;
  FBytesBegun += file->Bytes;
}

std::optional<TCopyPace> CopyPace(int64_t written, int64_t left, std::chrono::milliseconds elapsed) {
  // Before two seconds a speed says more about the start than the copy.
  if (elapsed < std::chrono::seconds(2) || written <= 0 || left < 0) return std::nullopt;
  // The two-second floor keeps elapsed above zero. For example, 10,000,000 bytes in 4000 ms gives
  // 2,500,000 bytes per second, and 6,000,000 bytes left rounds up from 2.4 to 3 seconds.
  const int64_t speed = written * 1000 / elapsed.count();
  // Below one byte per second, such as 1 byte in 2500 ms, the integer speed is zero and no pace is
  // given.
  if (speed <= 0) return std::nullopt;
  return TCopyPace{speed, std::chrono::seconds((left + speed - 1) / speed)};
}

std::string CopyFigures(int64_t filesBegun, int64_t done, int64_t total, const std::optional<TCopyPace>& pace) {
  std::string text;
  if (filesBegun > 0) text = "Arquivo " + std::to_string(filesBegun) + " \u00b7 ";
  text += HumanSize(done) + " de " + HumanSize(total);
  if (pace) text += " \u00b7 " + HumanSize(pace->BytesPerSecond) + "/s \u00b7 faltam " + HumanDuration(pace->Left);
  return text;
}

std::string HumanDuration(std::chrono::seconds duration) {
  const long long seconds = duration.count();
  // Minutes rounded up: a time left is not promised shorter than it is.
  const long long minutes = (seconds + 59) / 60;
  char text[32];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%lld s", seconds);
  else if (minutes < 60)
    std::snprintf(text, sizeof text, "%lld min", minutes);
  else
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  return text;
}
