#include "forms/trayicon.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "forms/UFrmTarnvel.h"
#include "forms/sessionactions.h"
#include "toolkit/notifier.h"

namespace {

// The program's own icon, with the state's badge over its lower right quarter.
QIcon Badged(const QString& badge) {
  QPixmap icon = QIcon(QStringLiteral(":/icons/tarnvel.png")).pixmap(64, 64);
  QPainter(&icon).drawPixmap(32, 32, QPixmap(QStringLiteral(":/icons/badge-%1.png").arg(badge)));
  return QIcon(icon);
}

}  // namespace

TTrayIcon::TTrayIcon(TFrmTarnvel* form) : QObject(form), FForm(form) {
  // How often a share is listed is known only once its watch runs, and grows
  // with a slow listing: the tooltip looks again now and then.
  auto* look = new QTimer(this);
  connect(look, &QTimer::timeout, this, [this] { Refresh(); });
  look->start(3000);
}

// Made with the icon: a menu is a window of its own, which a program without
// a tray has no use for.
void TTrayIcon::BuildMenu() {
  TFrmTarnvel* form = FForm;
  FMenu = std::make_unique<QMenu>();
  FMenu->setObjectName(QStringLiteral("TrayMenu"));
  QAction* open = FMenu->addAction(QStringLiteral("Abrir"));
  connect(open, &QAction::triggered, form, [form] {
    form->showNormal();
    form->raise();
    form->activateWindow();
    form->QueueRemovalQuestion(false);
  });
  QAction* sync = FMenu->addAction(QStringLiteral("Sincronizar"));
  connect(sync, &QAction::triggered, form, [form] { form->BtCopiar->click(); });
  FHotFolder = FMenu->addAction(QStringLiteral("Hot Folder Origem"));
  FHotFolder->setCheckable(true);
  // The entry and the box tick together, whichever the user uses.
  FHotFolder->setChecked(form->CHKHotFolderOrigem->isChecked());
  connect(form->CHKHotFolderOrigem, &QCheckBox::toggled, FHotFolder, &QAction::setChecked);
  connect(FHotFolder, &QAction::triggered, form, [form](bool ticked) { form->CHKHotFolderOrigem->setChecked(ticked); });
  AddHistoryAction(FMenu.get());
  FMenu->addAction(form->ActArquivosGuardados);  // the window's own, as its menus have it
  AddAutostartAction(FMenu.get());
  FMenu->addSeparator();
  QAction* quit = FMenu->addAction(QStringLiteral("Sair"));
  // Closing the window ends the program, with its close handler, as always.
  connect(quit, &QAction::triggered, form, [form] { form->close(); });
}

TTrayIcon::~TTrayIcon() { SetTrayMessageRoute({}); }

void TTrayIcon::SetShown(bool shown) {
  if (!shown) {
    if (FIcon) FIcon->hide();
    SetTrayMessageRoute({});
    return;
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  if (!FIcon) {
    BuildMenu();
    FIcon = std::make_unique<QSystemTrayIcon>();
    FIcon->setObjectName(QStringLiteral("TrayIcon"));
    FIcon->setContextMenu(FMenu.get());
    // A click on the icon brings the window, as "Abrir" does.
    connect(FIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        FMenu->actions().first()->trigger();
    });
    // So does a click on its notice: a question may wait there.
    connect(FIcon.get(), &QSystemTrayIcon::messageClicked, this, [this] { FMenu->actions().first()->trigger(); });
  }
  Refresh();
  FIcon->show();
  SetTrayMessageRoute([icon = FIcon.get()](const QString& summary, const QString& body, TUrgency urgency) {
    icon->showMessage(summary, body,
                      urgency == TUrgency::Critical ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information, 0);
  });
}

void TTrayIcon::SetState(THotFolderState state, int percent) {
  if (state == FState && percent == FPercent) return;
  FState = state;
  FPercent = percent;
  Refresh();
}

void TTrayIcon::SetLastRun(const QString& line) {
  FLastRun = line;
  Refresh();
}

QString TTrayIcon::StateText() const {
  switch (FState) {
    case THotFolderState::Watching: {
      if (const std::optional<TRemovalGuard>& waiting = FForm->RemovalWaiting())
        return QString::fromStdU16String(RemovalWaitingText(*waiting));
      // A source just picked is watched only once the pick has stood.
      if (FForm->SourcePickWaiting())
        return QStringLiteral("Aguardando %1 s para observar %2")
            .arg(FForm->SourcePickWaitMs / 1000)
            .arg(QString::fromStdU16String(SourceRoot));
      QString text = QStringLiteral("Observando %1").arg(QString::fromStdU16String(SourceRoot));
      // A share is listed every few seconds: an arrival takes that long.
      const TFolderMon* monitor = FForm->FolderMon();
      const auto every = monitor ? monitor->PolledEvery() : std::chrono::milliseconds(0);
      if (every.count() > 0) text += QStringLiteral(" \u00b7 vigiando (a cada %1 s)").arg((every.count() + 999) / 1000);
      return text;
    }
    case THotFolderState::Copying:
      return QStringLiteral("Copiando: %1%").arg(FPercent);
    case THotFolderState::WaitingForDisk:
      return QStringLiteral("Aguardando o disco de destino");
    case THotFolderState::Failed:
      return QStringLiteral("A última sincronização falhou");
  }
  return {};
}

QIcon TTrayIcon::StateIcon() const {
  switch (FState) {
    case THotFolderState::Watching:
      if (FForm->RemovalWaiting()) return Badged(QStringLiteral("waiting"));
      break;
    case THotFolderState::Copying:
      return Badged(QStringLiteral("copying"));
    case THotFolderState::WaitingForDisk:
      return Badged(QStringLiteral("waiting"));
    case THotFolderState::Failed:
      return Badged(QStringLiteral("failed"));
  }
  return QIcon(QStringLiteral(":/icons/tarnvel.png"));
}

void TTrayIcon::Refresh() {
  if (!FIcon) return;
  QString tip = QStringLiteral("Tarnvel KESTRO: ") + StateText() + QStringLiteral("\nDestino: ") +
                QString::fromStdU16String(DestinationRoot);
  if (!FLastRun.isEmpty()) tip += QStringLiteral("\nÚltima: ") + FLastRun;
  if (FIcon->toolTip() == tip) return;  // the text tells the icon too
  FIcon->setIcon(StateIcon());
  FIcon->setToolTip(tip);
}
