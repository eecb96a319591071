// The hot folder's notice: one box that is never modal, so that no run and no
// report waits for the user's OK while the user is away. A notice that comes
// while the box is open is added to it (a repeat is not) or updates the one it
// follows on from; a closed box starts afresh with the next one.
#pragma once

#include <QMessageBox>
#include <QStringList>

class THotFolderNotice : public QMessageBox {
  Q_OBJECT

 public:
  explicit THotFolderNotice(QWidget* parent);

  // Shows text in the box, below the notices it already holds; an error
  // gives the box the error's icon. Text that brings news of a notice the box
  // holds (replacing, a streak's earlier failures) takes that notice's place.
  void Add(const QString& text, bool error = false, const QString& replacing = QString());
  // The notices the box holds, oldest first.
  const QStringList& Notices() const { return FNotices; }

  // The notices a box holds at most: the oldest go first.
  static constexpr qsizetype NoticesKept = 20;

 private:
  QStringList FNotices;
};
