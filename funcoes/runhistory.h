// The run history: one plain-text record per mirror run, appended to a log
// in the user's state folder, and the copy program's closing summary that
// gives a record its counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "funcoes/funcoes.h"
#include "funcoes/runnames.h"
#include "platform/process.h"

// The counts of the copy program's closing summary: the table under the
// header "Total Copied Skipped Mismatch FAILED Extras", whose first three rows
// are folders, files and bytes ("Dirs :", "Files :", "Bytes :" in English; the
// row names are read by position, so a translated robocopy.exe reads the
// same). Byte figures that robocopy.exe writes with a unit ("1.5 m") count
// in that unit, so they are approximate.
class TMirrorSummary {
 public:
  struct TRow {
    int64_t Total = 0, Copied = 0, Skipped = 0, Mismatch = 0, Failed = 0, Extras = 0;
  };
  // Takes one line of the copy program's output, without its line break.
  void Line(std::string_view line);
  // Whether the three rows were read.
  bool Complete() const { return FRows.size() >= 3; }
  const TRow& Dirs() const { return FRows[0]; }
  const TRow& Files() const { return FRows[1]; }
  const TRow& Bytes() const { return FRows[2]; }

 private:
  std::vector<TRow> FRows;
};

struct TRunRecord {
  std::chrono::system_clock::time_point Start;
  bool HotFolder = false;  // started by the hot folder, else by "Sincronizar"
  WideString Source, Destination;
  std::chrono::milliseconds Duration{0};
  platform::ChildEnd End;
  bool Stopped = false;                   // the user stopped it
  bool Purges = true;                     // its line deletes extras (no /XX): else none are deleted
  std::optional<TMirrorSummary> Summary;  // none when the program wrote none
  int64_t FailureLines = 0;               // lines naming a failure, kept or not
  std::vector<WideString> Failures;       // the first of them
  std::string Refusal;                    // why the run did not start, in the history's words; empty when it ran
  TRunNames Names;                        // what it removed or held
};

// The record as UTF-8 text: a first line with the start (local time) and
// what started it, then one indented "name: value" line per fact and the
// failure lines, the files removed and held (counts, bytes and up to
// TRunNames::NamesKept names each), and a blank line that ends the block. A refused run has its
// folders and why it did not start ("Não iniciado: ...") only.
std::string FormatRunRecord(const TRunRecord& record);

// One record of the log as read back for people: the facts the record's
// lines hold, kept as text where they are text.
struct TRunEntry {
  std::string Start, Trigger;  // "YYYY-MM-DD hh:mm:ss"; "Sincronizar" or "Hot Folder"
  std::string Source, Destination, Exit;
  bool Stopped = false;
  std::optional<int64_t> FilesCopied, BytesCopied, Extras, Failed;
  int64_t FailureLines = 0;
  std::vector<std::string> Failures;  // the lines the record kept
  std::string Refusal;                // why the run did not start; empty when it ran
  TNamedFiles Removed, Held;          // the names the record kept, and the counts
  std::string HeldFolder;
  std::vector<std::string> HeldRunsRemoved;
};

// The records of a log's text, newest first. Lines it does not know are
// passed over, so an older or damaged log still reads.
std::vector<TRunEntry> ParseRunLog(std::string_view text);

// The run's result in words: why it did not start ("disco não conectado",
// say) for a refused run, "interrompido" (the user stopped it),
// "concluído com falhas" (failures counted, failure lines, an exit code with
// bit 8 or 16, or a signal), else "concluído".
std::string RunResult(const TRunEntry& entry);

// A byte count as people read it, in Portuguese: "0 bytes", "512 bytes",
// "1,5 KB", "23 MB", "1,2 GB" (units of 1024; one decimal below 10).
std::string HumanSize(int64_t bytes);

// The log's size limit: a record that would take the log past it first moves
// the log to "<name>.1" (replacing an older one).
constexpr uint64_t RunLogLimit = 10 * 1024 * 1024;

// Appends text to the log at path, creating its folder; rotates first as
// RunLogLimit says. Never throws: false when anything failed, and the run
// that wanted the record goes on without it.
bool AppendRunRecord(const std::filesystem::path& log, const std::string& text, uint64_t limit = RunLogLimit);
