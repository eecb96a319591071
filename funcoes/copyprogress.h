// What a running copy says of itself, read from its per-file output lines:
// the file it is copying, how many it has begun, and what it removed.
// robocopy.exe writes a line as it starts each file, its class, size and name
// separated by tabs ("\t    New File  \t\t  12.5 m\tclip.mp4", sizes scaled
// by k, m, g or t without /BYTES); the mirror tool writes the same with plain
// byte counts and the path relative to the destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One per-file line: a file copied (new, newer, older, changed) or an extra
// the mirror removes.
struct TFileLine {
  enum class TKind { Copy, Extra };
  TKind Kind;
  int64_t Bytes;
  std::string Name;
};

// The per-file line that line is, if it is one.
std::optional<TFileLine> ParseFileLine(std::string_view line);

class TCopyProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes one line of the output, without its line break.
  void Line(std::string_view line);
  // The file being copied; empty before the first.
  const std::string& Current() const { return FCurrent; }
  // Files begun, counting the one being copied.
  int64_t FilesBegun() const { return FFilesBegun; }
  // Bytes of the files begun, the current one whole.
  int64_t BytesBegun() const { return FBytesBegun; }

 private:
  std::string FCurrent;
  int64_t FFilesBegun = 0, FBytesBegun = 0;
};

// The speed and time left of a copy that has written `written` bytes in
// `elapsed` and has `left` bytes still to write: none in its first seconds,
// before anything is written, or when what is left is not known (negative:
// the destination holds more than the source).
struct TCopyPace {
  int64_t BytesPerSecond = 0;
  std::chrono::seconds Left{0};
};
std::optional<TCopyPace> CopyPace(int64_t written, int64_t left, std::chrono::milliseconds elapsed);

// The progress window's line of figures, in Portuguese: the files begun, the
// bytes the destination holds of the source's, and the pace where known:
// "Arquivo 3 · 1,2 GB de 4,5 GB · 35 MB/s · faltam 2 min".
std::string CopyFigures(int64_t filesBegun, int64_t done, int64_t total, const std::optional<TCopyPace>& pace);

// A duration as people read it, in Portuguese: "45 s", "3 min", "1 h 05 min".
std::string HumanDuration(std::chrono::seconds duration);
