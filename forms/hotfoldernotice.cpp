#include "forms/hotfoldernotice.h"

#include <QPushButton>

#include "toolkit/application.h"

THotFolderNotice::THotFolderNotice(QWidget* parent) : QMessageBox(parent) {
  setObjectName(QStringLiteral("HotFolderNotice"));
  setWindowModality(Qt::NonModal);
  setModal(false);
  addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  // Closed by its button or its close box: the next notice opens a fresh one.
  connect(this, &QMessageBox::finished, this, [this] {
    FNotices.clear();
    setIcon(QMessageBox::NoIcon);
  });
}

void THotFolderNotice::Add(const QString& text, bool error, const QString& replacing) {
  if (!isVisible()) {
    FNotices.clear();
    setIcon(QMessageBox::NoIcon);
  }
  if (const qsizetype earlier = replacing.isEmpty() ? -1 : FNotices.indexOf(replacing); earlier >= 0) {
    FNotices.removeAt(earlier);
    FNotices.removeAll(text);
    FNotices.insert(earlier, text);
  } else if (!FNotices.contains(text)) {
    FNotices.append(text);
    if (FNotices.size() > NoticesKept) FNotices.removeFirst();
  }
  if (error) setIcon(QMessageBox::Critical);
  setWindowTitle(Application->Title());
  setText(FNotices.join(QStringLiteral("\n\n")));
  // Shown where the user will look, without taking the keyboard from what
  // the user is doing.
  setAttribute(Qt::WA_ShowWithoutActivating);
  show();
}
