/*
 * Turns the arguments after the program name into Options, and matches the /XD and /XF wildcard
 * patterns against names. ParseOptions takes the first two arguments as source and destination,
 * then reads switches case-insensitively. /XD or /XF opens a list that collects the following
 * non-switch arguments until the next switch. WildcardMatch rules out a mismatched literal tail
 * first, then runs a backtracking match; MatchesAny is true when any pattern of a list matches.
 */
#include "mirror/options.h"

#include <cctype>
#include <climits>

namespace mirror {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A UTF-8 continuation byte (10xxxxxx); stepping over these keeps '?' and star backtracking on
// whole characters.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// "/R:n" and "/W:n": the number after the colon, or -1 when there is none.
int CountAfterColon(const std::string& upper, const std::string& prefix) {
  // A bare "/R:" is as long as its prefix and gives -1, so it falls through to Invalid; "/R:5"
  // gives 5, and a value past INT_MAX also gives -1.
  if (upper.size() <= prefix.size() || upper.compare(0, prefix.size(), prefix) != 0) return -1;
  long long value = 0;
  for (size_t i = prefix.size(); i < upper.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return -1;
    value = value * 10 + (upper[i] - '0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

// index is the argument's 1-based position as the user typed it: the source is #1.
[[noreturn]] void Invalid(size_t index, const std::string& text) {
  throw InvalidCommandLine("ERROR : Invalid Parameter #" + std::to_string(index) + " : \"" + text + "\"");
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  // Without both folders nothing else is read; the message names the first one missing.
  if (args.size() < 2) {
    throw InvalidCommandLine(args.empty() ? "ERROR : No Source Directory Specified."
                                          : "ERROR : No Destination Directory Specified.");
  }
  Options options;
  // On POSIX a folder path itself begins with "/", so the first two arguments
  // are always the two folders.
  options.source = args[0];
  options.destination = args[1];
  if (options.source.empty()) Invalid(1, args[0]);
  if (options.destination.empty()) Invalid(2, args[1]);

  std::vector<std::string>* list = nullptr;  // the /XD or /XF list being read
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t number = i + 1;
    // A plain word is valid only while a /XD or /XF list is open: in "/XD a b /E c", "c" is
    // invalid.
    if (arg.empty() || arg[0] != '/') {
      if (list == nullptr) Invalid(number, arg);
      list->push_back(arg);
      continue;
    }
    // Any switch, known or not, closes the open list.
    list = nullptr;
    const std::string upper = Upper(arg);
    if (upper == "/MIR") {
      options.subfolders = options.purge = true;
    } else if (upper == "/E") {
      options.subfolders = true;
    } else if (upper == "/PURGE") {
      options.purge = true;
    } else if (upper == "/XX") {
      options.keepExtras = true;
    } else if (upper == "/FFT") {
      options.fatTimes = true;
    } else if (upper == "/Z") {
      options.restartable = true;
    } else if (upper == "/XA:H") {
      options.skipHidden = true;
    } else if (upper == "/XD") {
      list = &options.excludedFolders;
    } else if (upper == "/XF") {
      list = &options.excludedFiles;
    } else if (int n = CountAfterColon(upper, "/R:"); n >= 0) {
      options.retries = n;
    } else if (int w = CountAfterColon(upper, "/W:"); w >= 0) {
      options.waitSeconds = w;
    } else if (int d = CountAfterColon(upper, "/HOLD:"); d >= 0) {
      options.holdDays = d;
    } else if (upper == "/NOGUARD") {
      options.guard = false;
    } else {
      Invalid(number, arg);
    }
  }
  return options;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // What follows the last '*' ends the name, unless a '?' is in it: told
  // first, most names are refused without a walk ("*.exe" and a clip).
  if (const size_t star = pattern.rfind('*');
      star != std::string::npos && pattern.find('?', star) == std::string::npos) {
    // tail is the literal text after the last '*': for "*.exe" against "a.txt", ".exe" differs
    // from ".txt" and the match fails here.
    const size_t tail = pattern.size() - star - 1;
    if (tail > name.size()) return false;
    for (size_t i = 0; i < tail; ++i) {
      if (Fold(pattern[star + 1 + i]) != Fold(name[name.size() - tail + i])) return false;
    }
  }
  size_t p = 0, n = 0;
  // Where the last '*' sat in the pattern and the name position it has swallowed up to, for
  // backtracking.
  size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      ++n;
      while (n < name.size() && IsContinuation(name[n])) ++n;
    } else if (p < pattern.size() && Fold(pattern[p]) == Fold(name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      // Let the last '*' swallow one more character and try again.
      p = starP + 1;
      n = ++starN;
      while (n < name.size() && IsContinuation(name[n])) n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& pattern : patterns) {
    if (WildcardMatch(pattern, name)) return true;
  }
  return false;
}

}  // namespace mirror
