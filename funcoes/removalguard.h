// The mirror tool's guard against mass removal: the line it prints when it
// held a run's removals back, and what the program says about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "funcoes/funcoes.h"

// How many files a guarded run would have removed, of how many the
// destination holds.
struct TRemovalGuard {
  int64_t Removed = 0;
  int64_t Total = 0;
  bool operator==(const TRemovalGuard&) const = default;
};

// The counts of the tool's guard line, read from the word ERROR on:
//   "ERROR : Removing Extras : <N> of <M> files in the destination would be removed; none removed"
// Nothing for any other line.
std::optional<TRemovalGuard> RemovalGuardOf(std::string_view failure);

// A count with its thousands grouped by dots, as Brazilian Portuguese writes
// it: 1234567 -> "1.234.567".
WideString GroupedCount(int64_t count);

// "Sincronizar vai remover 1.234 de 2.000 arquivos do destino. Continuar?"
WideString RemovalQuestion(const TRemovalGuard& guard);

// What the tray says while the hot folder waits for that answer.
WideString RemovalWaitingText(const TRemovalGuard& guard);

// The hot folder's notice of a removal held back: what it would remove, that
// nothing was, and where to answer.
WideString RemovalNoticeText(const TRemovalGuard& guard);
