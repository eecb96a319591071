/*
 * Writes one output line per file: the path is cut to be relative to root, the size is
 * right-aligned in 14 columns, and the class is chosen by the kind's index. The line is built
 * whole and then written under a lock, so lines from several threads never interleave.
 */
#include "mirror/file_lines.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace mirror {

void PrintFileLine(FileLineKind kind, std::int64_t bytes, std::string_view root, std::string_view path) {
  static std::mutex lock;
  // Indexed by FileLineKind's value, so the order must match the enum's.
  static constexpr const char* Classes[] = {"New File  ", "Newer     ", "*EXTRA File "};
  if (path.substr(0, root.size()) == root) path.remove_prefix(root.size());
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  char size[32];
  std::snprintf(size, sizeof size, "%14lld", static_cast<long long>(bytes));
  std::string line = std::string("\t    ") + Classes[static_cast<int>(kind)] + "\t\t" + size + '\t';
  line.append(path);
  line += '\n';
  std::lock_guard<std::mutex> guard(lock);
  std::cout << line << std::flush;
}

}  // namespace mirror
