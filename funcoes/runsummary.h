// The last run told in one line, for the main window's status line and the
// tray's tooltip: when it ran, its result in words and what it did.
#pragma once

#include <string>

#include "funcoes/runhistory.h"

// "13/12 23:40 · concluído: 3 copiados (1,2 GB), 1 removido, 0 falhas"; a run
// whose copy program wrote no counts gives its time and result only.
std::string RunSummaryLine(const TRunEntry& entry);

// The record as the log would read it back.
TRunEntry RunEntryOf(const TRunRecord& record);
