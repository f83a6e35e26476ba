#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace platform::ui::qt {

// Receives logind's property changes of one session (a slot, as the bus
// connects signals by name) and reports each change into "Active". The
// signal is matched by path alone and its sender checked here against
// logind's unique name: matching by the well-known name makes the bus
// library look the owner up behind the caller's back, and changes sent
// before it knows it are dropped.
class LogindWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
 public:
  std::function<void()> handler;
  QString sessionPath;
  QString owner;  // logind's unique name on the bus
  bool active = false;

 public slots:
  void changed(const QString& interface, const QVariantMap& properties, const QStringList& invalidated);
};

}  // namespace platform::ui::qt
