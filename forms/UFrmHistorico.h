// The run history as people read it: the runs newest first, each with its
// date, what started it, its result in words, what it copied and removed, and
// its failure lines in Portuguese; a button opens the raw log.
#pragma once

#include <QPushButton>
#include <QTextBrowser>

#include "toolkit/form.h"

class TFrmHistorico : public TForm {
  Q_OBJECT

 public:
  explicit TFrmHistorico(QWidget* parent = nullptr);

  QTextBrowser* MemoHistorico;
  QPushButton* BtAbrirRegistro;
  QPushButton* BtFechar;

  // Reads the log again (the rotated older one first) and shows it.
  void Reload();
  // Opens the raw log in the system's viewer; says so when none could.
  void BtAbrirRegistroClick(QObject* Sender);
};

// Empty until "Histórico" first opens it.
extern TFrmHistorico* FrmHistorico;

// "Histórico": creates the window on first use, reads the log and shows it in front.
void ShowHistory();
