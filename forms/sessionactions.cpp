/*
 * Appends the shared entries to a given menu and returns each action; every connection has the
 * menu or the action as context, so it ends with that object.
 */
#include "forms/sessionactions.h"

#include <QCoreApplication>

#include "forms/UFrmHistorico.h"
#include "toolkit/autostart.h"
#include "toolkit/handlers.h"

QAction* AddHistoryAction(QMenu* menu) {
  QAction* history = menu->addAction(QStringLiteral("Histórico"));
  QObject::connect(history, &QAction::triggered, menu, [] { RunHandler(ShowHistory); });
  return history;
}

QAction* AddAutostartAction(QMenu* menu) {
  QAction* autostart = menu->addAction(QStringLiteral("Iniciar com a sessão"));
  autostart->setCheckable(true);
  QObject::connect(autostart, &QAction::triggered, menu, [autostart](bool ticked) {
    SetAutostart(ticked, QCoreApplication::applicationFilePath());
    // Ticks from what AutostartEnabled reports after the change, not from the click itself.
    autostart->setChecked(AutostartEnabled());
  });
  QObject::connect(menu, &QMenu::aboutToShow, autostart, [autostart] { autostart->setChecked(AutostartEnabled()); });
  return autostart;
}
