/*
 * Answers the windowing model's requests with Qt calls, and session activity with logind over
 * D-Bus. Geometry passes through one pair of functions that flip the y axis, and screens are
 * flipped against the primary screen's height so that they share one coordinate space. Most
 * services read Qt's state afresh on each call; the session watcher instead keeps state that D-Bus
 * signals update, and the save panel reports later through a callback.
 */
#include "platform/ui/qt/QtServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QLocale>

#include "platform/ui/qt/QtBackend.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <cmath>
#include <unistd.h>

#include "platform/ui/qt/HtmlText.h"
#include "platform/ui/qt/LogindWatcher.h"

namespace platform::ui::qt {

// The y axis flips around the container: a frame at y 20, 200 high, in a container of 1000 gets a
// Qt top of 1000 - 20 - 200 = 780. Position and size are rounded separately.
QRect toQtRect(const Rect& frame, double containerHeight) {
  return QRect(static_cast<int>(std::lround(frame.origin.x)),
               static_cast<int>(std::lround(containerHeight - frame.origin.y - frame.size.height)),
               static_cast<int>(std::lround(frame.size.width)), static_cast<int>(std::lround(frame.size.height)));
}

Rect fromQtRect(const QRect& rect, double containerHeight) {
  return makeRect(rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

// Gives 0 when there is no screen, so callers must not take the result as a usable height.
double primaryScreenHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

QImage toQImage(const Image& image) {
  if (image.empty()) return {};
  // This constructor only borrows the model's buffer, with rows packed at four bytes a pixel; the
  // copy below lets the result outlive the image.
  QImage out(image.rgba.data(), image.pixelWidth, image.pixelHeight, image.pixelWidth * 4,
             QImage::Format_RGBA8888);
  out = out.copy();  // own the pixels
  if (image.isTemplate) {
    // Only red, green and blue are replaced. Alpha stays and carries the shape: with black ink,
    // (200, 10, 10, 128) becomes (0, 0, 0, 128).
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    for (int y = 0; y < out.height(); ++y) {
      auto* line = reinterpret_cast<std::uint8_t*>(out.scanLine(y));
      for (int x = 0; x < out.width(); ++x) {
        line[x * 4] = static_cast<std::uint8_t>(ink.red());
        line[x * 4 + 1] = static_cast<std::uint8_t>(ink.green());
        line[x * 4 + 2] = static_cast<std::uint8_t>(ink.blue());
      }
    }
  }
  return out;
}

unsigned QtModifiers::modifierFlags() const {
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  unsigned flags = 0;
  if (held & Qt::ShiftModifier) flags |= kShiftKeyMask;
  if (held & Qt::ControlModifier) flags |= kControlKeyMask;
  if (held & Qt::AltModifier) flags |= kAlternateKeyMask;
  if (held & Qt::MetaModifier) flags |= kCommandKeyMask;
  return flags;
}

// Lays the text out in a label that is never shown, with the application's font family and the
// given size and weight. The width is rounded to whole pixels first.
double QtTextMeasurer::heightForWidth(const text::AttributedText& text, const Font& font, double width) const {
  QLabel label;
  QFont f = QApplication::font();
  f.setPointSizeF(font.pointSize);
  f.setBold(font.bold);
  label.setFont(f);
  label.setWordWrap(true);
  label.setTextFormat(Qt::RichText);
  label.setText(QString::fromStdString(attributedToHtml(text)));
  return label.heightForWidth(static_cast<int>(std::lround(width)));
}

std::vector<Rect> QtScreens::screenFrames() const {
  std::vector<Rect> frames;
  const double height = primaryScreenHeight();
  QScreen* primary = QGuiApplication::primaryScreen();
  // The primary screen goes first. With it 1080 high, a 720 high screen whose Qt top is 0 gets y =
  // 1080 - 0 - 720 = 360.
  if (primary) frames.push_back(fromQtRect(primary->geometry(), height));
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary) frames.push_back(fromQtRect(screen->geometry(), height));
  // Keeps the list from being empty, so a caller can take the first frame.
  if (frames.empty()) frames.push_back(makeRect(0, 0, 1024, 768));
  return frames;
}

void LogindWatcher::changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
  if (!calledFromDBus() || interface != "org.freedesktop.login1.Session") return;
  // The subscription names no sender, so the sender is checked here against logind's unique bus
  // name.
  if (message().service() != owner) {
    // logind may have restarted under a new name; anyone else is ignored.
    owner = connection().interface()->serviceOwner("org.freedesktop.login1").value();
    if (message().service() != owner) return;
  }
  // The signal also reports other properties; without this one the known state stands.
  auto it = properties.find("Active");
  if (it == properties.end()) return;
  const bool nowActive = it->toBool();
  // Only a change from inactive to active calls the handler; a repeated true does not.
  const bool became = nowActive && !active;
  active = nowActive;
  if (became && handler) handler();
}

struct LogindSessionActivity::Impl : LogindWatcher {};

// Finds this process's session, subscribes to its changes and reads the starting state. Each early
// return leaves the session path empty, which isWatching reports as false. The two calls block,
// for up to five seconds each.
LogindSessionActivity::LogindSessionActivity() : impl_(std::make_unique<Impl>()) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  QDBusMessage find = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "GetSessionByPID");
  find << static_cast<quint32>(::getpid());
  const QDBusMessage reply = bus.call(find, QDBus::Block, 5000);
  QDBusReply<QDBusObjectPath> session(reply);
  if (!session.isValid()) return;
  const QString path = session.value().path();
  // A reply carries the sender's unique name, the same form that signals carry, so the two can be
  // compared.
  impl_->owner = reply.service();
  if (impl_->owner.isEmpty()) return;
  // Watching first, then reading: a change in between is not lost.
  if (!bus.connect(QString(), path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                   impl_.get(), SLOT(changed(QString,QVariantMap,QStringList))))
    return;
  impl_->sessionPath = path;
  QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.login1", path, "org.freedesktop.DBus.Properties",
                                                    "Get");
  get << QString("org.freedesktop.login1.Session") << QString("Active");
  QDBusReply<QDBusVariant> active = bus.call(get, QDBus::Block, 5000);
  // The starting state is what the first signal is compared with: if the session is already
  // active, a signal saying so is no change.
  if (active.isValid()) impl_->active = active.value().variant().toBool();
}

// Defined here because destroying the pointer needs the complete Impl.
LogindSessionActivity::~LogindSessionActivity() = default;

// Replaces any earlier handler and does not call the new one, even if the session is already
// active.
void LogindSessionActivity::setBecameActiveHandler(std::function<void()> handler) {
  impl_->handler = std::move(handler);
}

bool LogindSessionActivity::isWatching() const { return !impl_->sessionPath.isEmpty(); }

}  // namespace platform::ui::qt

namespace platform::ui::qt {

void QtSound::play(std::string_view) { QApplication::beep(); }

// The view need not end in a null, so its size is passed along. For example, "de" gives "Deutsch".
std::optional<std::string> QtLocaleNames::displayName(std::string_view identifier) const {
  const QLocale locale(QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size())));
  // An unknown name falls back to the C locale, which names no language.
  if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return std::nullopt;
  const QString name = locale.nativeLanguageName();
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

// Returns at once; the completion later gets the chosen path, or nullopt on cancel.
void QtSavePanel::beginSheet(Window& window, std::string suggestedName,
                             std::function<void(std::optional<std::string>)> completion) {
  auto* dialog = new QFileDialog(backend_.widgetOf(window));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->selectFile(QString::fromStdString(suggestedName));
  // The completion is held through a shared pointer so that the lambda, whose captures are const,
  // can still move it out.
  auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completion));
  QObject::connect(dialog, &QFileDialog::finished, [dialog, shared](int result) {
    // Taken out before the call, so it runs at most once and its captures are released when this
    // handler ends.
    auto done = std::move(*shared);
    *shared = nullptr;
    if (!done) return;
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty())
      done(files.front().toStdString());
    else
      done(std::nullopt);
  });
  dialog->open();
}

}  // namespace platform::ui::qt
