// The entries that the tray's menu and the main window's panel menu share:
// "Histórico" and "Iniciar com a sessão", so that neither depends on a tray.
#pragma once

#include <QAction>
#include <QMenu>

// Adds "Histórico", which opens the history window.
QAction* AddHistoryAction(QMenu* menu);
// Adds "Iniciar com a sessão", ticked while the program starts with the
// session (looked at each time the menu opens); a click turns it on or off.
QAction* AddAutostartAction(QMenu* menu);
