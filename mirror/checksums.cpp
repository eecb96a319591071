/*
 * Holds the destination's hash list as a map from path to line: Load reads the list, and
 * LoadRecorded then fills in file states, but only for paths Load kept. Text and Recorded write
 * the list and the states back out. Set and Erase mark the list changed. Prune drops stale lines
 * and records the current state of the rest. Load must come first, because it clears the map.
 */
#include "mirror/checksums.h"

#include <algorithm>
#include <cstdio>

namespace mirror {
namespace {

constexpr size_t kDigestLength = 32;

bool IsDigest(std::string_view text) {
  return text.size() == kDigestLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void ChecksumList::Load(std::string_view text) {
  lines_.clear();
  changed_ = false;
  while (!text.empty()) {
    // A last line with no line break ends at the text's end, since find gives npos and min cuts it
    // to the size.
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // A kept line is 32 lowercase hex digits, two spaces, then at least one path character; any
    // other line is dropped.
    if (line.size() > kDigestLength + 2 && IsDigest(line.substr(0, kDigestLength)) &&
        line.substr(kDigestLength, 2) == "  ") {
      lines_[std::string(line.substr(kDigestLength + 2))] = {std::string(line.substr(0, kDigestLength))};
    }
  }
}

void ChecksumList::LoadRecorded(std::string_view text) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    long long size = 0, seconds = 0;
    int nanoseconds = 0, at = 0;
    // %n gives the offset where the path starts; a line that never reaches it leaves at at 0 and
    // is skipped.
    if (std::sscanf(line.c_str(), "%lld %lld %d %n", &size, &seconds, &nanoseconds, &at) != 3 || at == 0) continue;
    const auto it = lines_.find(line.substr(static_cast<size_t>(at)));
    if (it != lines_.end()) it->second.recorded = FileState{size, {seconds, nanoseconds}};
  }
}

std::string ChecksumList::Recorded() const {
  std::string text;
  for (const auto& [path, line] : lines_) {
    if (!line.recorded) continue;
    const FileState& state = *line.recorded;
    text += std::to_string(state.size) + " " + std::to_string(state.mtime.seconds) + " " +
            std::to_string(state.mtime.nanoseconds) + " " + path + "\n";
  }
  return text;
}

std::string ChecksumList::Text() const {
  std::string text;
  for (const auto& [path, line] : lines_) text += line.digest + "  " + path + "\n";
  return text;
}

void ChecksumList::Set(const std::string& path, const std::string& digest) {
  if (path.find_first_of("\r\n") != std::string::npos || !IsDigest(digest)) {
    Erase(path);
    return;
  }
  Line& held = lines_[path];
  // Only a different digest marks a change, so setting the same hash again leaves Changed() false.
  changed_ = changed_ || held.digest != digest;
  held = {digest, true};
}

void ChecksumList::Erase(const std::string& path) { changed_ = lines_.erase(path) > 0 || changed_; }

void ChecksumList::Prune(const std::function<std::optional<FileState>(const std::string& path)>& current) {
  for (auto it = lines_.begin(); it != lines_.end();) {
    Line& line = it->second;
    const std::optional<FileState> now = current(it->first);
    // A loaded line not Set since, whose recorded state differs from now, is stale; a Set line, or
    // one without a record, is kept and takes the current state.
    if (!now || (!line.set && line.recorded && *line.recorded != *now)) {
      it = lines_.erase(it);
      changed_ = true;
      continue;
    }
    line.recorded = now;
    ++it;
  }
}

}  // namespace mirror
