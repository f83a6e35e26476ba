#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace platform::ui::qt {

// Receives logind's property changes of one session (a slot, as the bus
// connects signals by name) and reports each change into "Active".
class LogindWatcher : public QObject {
  Q_OBJECT
 public:
  std::function<void()> handler;
  QString sessionPath;
  bool active = false;

 public slots:
  void changed(const QString& interface, const QVariantMap& properties, const QStringList& invalidated);
};

}  // namespace platform::ui::qt
