// The line the tool writes on its output for each file it copies or removes,
// as robocopy lays them out: its class, its size in bytes and its path
// relative to the destination, between tabs. The program that runs the tool
// shows the file being copied from them and lists what a run removed.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirror {

enum class FileLineKind { NewFile, Newer, Extra };

// Writes the line at once (the program follows the copy by it), whole,
// whichever thread writes it.
void PrintFileLine(FileLineKind kind, std::int64_t bytes, std::string_view root, std::string_view path);

}  // namespace mirror
