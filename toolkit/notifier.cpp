#include "toolkit/notifier.h"

#include <QGuiApplication>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QVariantMap>
#endif

#include <optional>

namespace {
TTrayMessageRoute TrayRoute;

#ifndef Q_OS_WIN
// Whether the session has a bus; without one, asking for it would have the
// bus library try to start one of its own.
bool SessionBusKnown() {
  return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
         (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
          QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
}
#endif
}  // namespace

void SetTrayMessageRoute(TTrayMessageRoute route) { TrayRoute = std::move(route); }

struct TNotification::State {
  struct News {
    QString summary, body;
    TUrgency urgency;
  };
  uint id = 0;  // the service's number for the notification shown; 0 before its answer
  bool awaited = false;  // a call is out and its answer not back
  std::optional<News> waiting;  // news that came meanwhile, the latest only
};

namespace {

#ifndef Q_OS_WIN
QDBusMessage NotifyCall(const QString& summary, const QString& body, TUrgency urgency, uint replaces) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  // Critical ones stay until the user dismisses them.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgency == TUrgency::Critical ? 2 : 1));
  hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
  call << QStringLiteral("Tarnvel KESTRO") << replaces << QGuiApplication::desktopFileName() << summary << body
       << QStringList() << hints << -1;
  call.setAutoStartService(true);
  return call;
}

// Sends the news of a notification and keeps the number the service answers
// with, for the next news to replace; news that came meanwhile goes then.
void SendNews(const std::shared_ptr<TNotification::State>& state, const TNotification::State::News& news) {
  state->awaited = true;
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(NotifyCall(news.summary, news.body, news.urgency, state->id)));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (!reply.isError()) state->id = reply.value();
    state->awaited = false;
    if (!state->waiting) return;
    const TNotification::State::News next = *state->waiting;
    state->waiting.reset();
    SendNews(state, next);
  });
}
#endif

}  // namespace

TNotification::TNotification() : FState(std::make_shared<State>()) {}
TNotification::~TNotification() = default;

void TNotification::Forget() {
  // Answers still due belong to the notification forgotten.
  FState = std::make_shared<State>();
}

void TNotification::Show(const QString& summary, const QString& body, TUrgency urgency) {
#ifdef Q_OS_WIN
  // A tray icon's message replaces the one it showed.
  if (TrayRoute) TrayRoute(summary, body, urgency);
#else
  if (!SessionBusKnown() || !QDBusConnection::sessionBus().isConnected()) {
    if (TrayRoute) TrayRoute(summary, body, urgency);
    return;
  }
  if (FState->awaited)
    FState->waiting = State::News{summary, body, urgency};
  else
    SendNews(FState, {summary, body, urgency});
#endif
}

void ShowNotification(const QString& summary, const QString& body, TUrgency urgency) {
#ifdef Q_OS_WIN
  if (TrayRoute) TrayRoute(summary, body, urgency);
#else
  // Sent without waiting for the reply: a busy or absent service holds up nothing.
  if (!SessionBusKnown() || !QDBusConnection::sessionBus().send(NotifyCall(summary, body, urgency, 0))) {
    if (TrayRoute) TrayRoute(summary, body, urgency);
  }
#endif
}
