// What a run removed or held, read from the copy program's output: the names
// (the first NamesKept of each), how many and how many bytes. Lines read:
//   "\t    *EXTRA File \t\t<size>\t<name>"                 a file removed
//   "Held File : <size> : <path>"                            a file held instead
//   "Held : <count> files, <bytes> bytes : <folder>"         where they were held
//   "Held Run Removed : <stamp> : <count> files, <bytes> bytes : <reason>"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TNamedFiles {
  std::vector<std::string> Names;  // the first NamesKept
  int64_t Count = 0, Bytes = 0;
};

class TRunNames {
 public:
  static constexpr size_t NamesKept = 1000;

  // Takes one line of the output, without its line break.
  void Line(std::string_view line);

  TNamedFiles Removed, Held;
  std::string HeldFolder;                    // relative to the destination; empty when nothing was held
  std::vector<std::string> HeldRunsRemoved;  // "<stamp> : <count> files, <bytes> bytes : <reason>"

 private:
  static void Add(TNamedFiles& files, int64_t bytes, std::string name);
};
