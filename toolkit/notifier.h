// System notifications: a message that appears beside whatever the user is
// doing and never waits for an answer. Linux: org.freedesktop.Notifications
// on the session bus; Windows: the tray icon's message, when a tray icon is
// shown (see SetTrayMessageRoute).
#pragma once

#include <QString>
#include <functional>
#include <memory>

enum class TUrgency { Normal, Critical };

// Sends the notification and returns at once: nothing waits for the
// notification service, and a desktop without one shows nothing.
void ShowNotification(const QString& summary, const QString& body, TUrgency urgency);

// One notification that later news replaces in place (freedesktop's
// replaces_id) rather than adding another beside it: a streak of failures
// is one notification, however many runs add to it.
class TNotification {
 public:
  TNotification();
  ~TNotification();
  // Shows the notification, or replaces what it shows; returns at once. News
  // sent before the service has answered the last one waits for its answer,
  // the latest news only.
  void Show(const QString& summary, const QString& body, TUrgency urgency);
  // The next Show opens a notification of its own.
  void Forget();

  struct State;

 private:
  std::shared_ptr<State> FState;
};

// Where the tray icon's message goes on systems without a notification
// service (Windows); empty while no tray icon is shown.
using TTrayMessageRoute = std::function<void(const QString& summary, const QString& body, TUrgency urgency)>;
void SetTrayMessageRoute(TTrayMessageRoute route);
