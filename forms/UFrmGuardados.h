// "Arquivos guardados": what the mirror tool kept in the destination instead
// of removing it, one line per run (its date in local time, its files, its
// size); a run's folder opened, put back or deleted; the total held and the
// days runs are kept.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "funcoes/funcoes.h"
#include "toolkit/form.h"

class TFrmGuardados : public TForm {
  Q_OBJECT

 public:
  explicit TFrmGuardados(QWidget* parent = nullptr);

  QLabel* LblDestino;
  QTreeWidget* ListaGuardados;
  QPushButton* BtAbrirPasta;
  QPushButton* BtRestaurar;
  QPushButton* BtApagar;
  QLabel* LblTotal;
  QSpinBox* SpinDias;
  QPushButton* BtFechar;

  // Lists the runs held in the destination folder afresh.
  void Reload();
  // The selected run's stamp; empty when none is selected.
  WideString SelectedStamp() const;

  // Opens the selected run's folder (the held folder when none is selected)
  // in the file manager.
  void BtAbrirPastaClick(QObject* Sender);
  // Puts the selected run's files back and says what went where.
  void BtRestaurarClick(QObject* Sender);
  // Deletes the selected run once the user confirms.
  void BtApagarClick(QObject* Sender);
  // Stores the days held runs are kept.
  void SpinDiasChange(QObject* Sender);

 private:
  void SelectionChanged();
  // A run's files may not move while a mirror writes the destination.
  bool RefusedDuringMirror();
  WideString FDestination;
};

// Empty until "Arquivos guardados" first opens it.
extern TFrmGuardados* FrmGuardados;
