/*
 * Shows windows, status items and alerts with Qt widgets. A peer stands between a model and its
 * widgets: when the model changes it calls changed(), and the peer copies the model's state over.
 * User input goes the other way, from Qt signals and events into the model, which may then call
 * changed() again. The window peer marks its own updates with a flag so that the events they cause
 * are not taken for the user's. The backend's maps lead from a model to its widget, which alerts
 * use to find the window they belong to.
 */
#include "platform/ui/qt/QtBackend.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QTextBrowser>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cmath>

#include "platform/ui/SecureTextField.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/HtmlText.h"
#include "platform/ui/qt/QtServices.h"

namespace platform::ui::qt {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Starts from the application's font, so the family follows the desktop and only size and weight
// come from the model.
QFont qtFont(const Font& font) {
  QFont f = QApplication::font();
  f.setPointSizeF(font.pointSize);
  f.setBold(font.bold);
  return f;
}

// An empty size keeps the image as it is. Otherwise it is fitted inside without distortion: 100 by
// 50 into 64 by 64 gives 64 by 32.
QPixmap pixmapOf(const Image& image, QSize size) {
  QPixmap pixmap = QPixmap::fromImage(toQImage(image));
  if (!size.isEmpty()) pixmap = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return pixmap;
}

}  // namespace

class QtWindowPeer;

// The top-level widget; a user's close, move and resize go to the model.
class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(QtWindowPeer& peer) : peer_(peer) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QtWindowPeer& peer_;
};

class QtWindowPeer : public Peer {
 public:
  QtWindowPeer(QtBackend& backend, Window& window)
      : backend_(backend), window_(window), widget_(std::make_unique<WindowWidget>(*this)) {
    // The controls sit on a page of the model's size inside a scroll area:
    // a window taller than the screen is shown at the screen's height and
    // its content scrolls.
    auto* layout = new QVBoxLayout(widget_.get());
    // Without margins, positions on the page are also positions in the window.
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(widget_.get());
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    content_ = new QWidget;
    scroll_->setWidget(content_);
    layout->addWidget(scroll_);
    backend_.windows_[&window_] = widget_.get();
    // The model may already carry state, so the widgets are filled at once.
    changed();
  }
  // The entry goes first, so widgetOf cannot hand out a widget that is about to be destroyed.
  ~QtWindowPeer() override {
    backend_.windows_.erase(&window_);
    widget_->hide();
  }

  // Copies the whole state each time, so a model need not say what changed. Position, size and
  // flags are compared first to avoid needless window events.
  void changed() override {
    // Moving, resizing and filling the widgets below raises events that would otherwise come back
    // as the user's doing.
    syncing_ = true;
    const Rect frame = window_.frame();
    Qt::WindowFlags flags = Qt::Window;
    if (window_.isFloating()) flags |= Qt::WindowStaysOnTopHint;
    // Qt hides a window when its flags are set, so this is done only on a difference; the
    // visibility step below shows it again.
    if (widget_->windowFlags() != flags) widget_->setWindowFlags(flags);
    widget_->setWindowTitle(qs(window_.title()));
    // The origin is the window's own (its frame's, as the desktop places
    // it); the size is the content's, which the controls are laid out in.
    QRect geometry = toQtRect(frame, primaryScreenHeight());
    // The page keeps the model's full size even when the window is cut to the screen; the surplus
    // is what scrolls.
    content_->setFixedSize(geometry.size());
    const int limit = screenHeightLimit();
    capped_ = geometry.height() > limit;
    if (capped_) {
      // With a limit of 1040 on a screen 1080 high, a window 1200 high at y 0 would have its top
      // at -120. It becomes 1040 high and its top moves to 0.
      geometry.setHeight(limit);
      if (geometry.top() < 0) geometry.moveTop(0);
    }
    if (widget_->pos() != geometry.topLeft()) widget_->move(geometry.topLeft());
    if (widget_->size() != geometry.size()) widget_->resize(geometry.size());
    for (const auto& control : window_.controls()) sync(*control, frame.size.height);
    // Raising and activating happen only on the step from hidden to shown, so later changes to a
    // visible window do not take the focus from another one.
    if (window_.isVisible() && !widget_->isVisible()) {
      widget_->show();
      widget_->raise();
      if (window_.isKeyWindow()) widget_->activateWindow();
    } else if (!window_.isVisible() && widget_->isVisible()) {
      widget_->hide();
    }
    // Focus once the field is shown, so it can take it.
    if (focusPending_ && focusPending_->isVisible()) {
      // A request made while the window is hidden waits here through further syncs until the field
      // can be seen.
      focusPending_->setFocus(Qt::OtherFocusReason);
      focusPending_.clear();
    }
    syncing_ = false;
  }

  void userClosed() {
    if (!syncing_) window_.userClose();
  }
  void userChangedFrame() {
    // A capped window's size is not the model's; it keeps the model's.
    if (syncing_ || capped_ || !widget_->isVisible()) return;
    // Converts the widget's top-left position back to the model's bottom-left origin.
    const Rect frame = fromQtRect(QRect(widget_->pos(), widget_->size()), primaryScreenHeight());
    // An event that only confirms the frame the model already has is not reported as a user's
    // change.
    if (frame != window_.frame()) window_.userSetFrame(frame);
    // The controls keep their places from the bottom left.
    syncing_ = true;
    // The new height shifts the tops: a button at y 10 and 24 high moves from 166 to 266 when the
    // window grows from 200 to 300.
    for (const auto& control : window_.controls()) sync(*control, frame.size.height);
    syncing_ = false;
  }

  QWidget* widget() const { return widget_.get(); }

 private:
  // Without a screen there is no limit, and the result is at least 1, so a capped window keeps
  // some height.
  static int screenHeightLimit() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::max(1, screen->availableGeometry().height()) : std::numeric_limits<int>::max();
  }

  // Makes the control's widget on first sight and reuses it afterwards. The height is that of the
  // surrounding frame, needed to turn positions from the bottom into positions from the top.
  void sync(const Control& control, double height) {
    // A reference to the map's slot, so assigning to it in a branch also records the new widget.
    QWidget*& w = widgets_[&control];
    if (auto* label = dynamic_cast<const Label*>(&control)) {
      auto* q = static_cast<QLabel*>(w ? w : (w = makeLabel()));
      q->setFont(qtFont(label->font()));
      if (label->isAttributed()) {
        q->setTextFormat(Qt::RichText);
        q->setText(qs(attributedToHtml(label->attributedStringValue())));
      } else {
        q->setTextFormat(Qt::PlainText);
        q->setText(qs(label->stringValue()));
      }
      q->setTextInteractionFlags(label->allowsEditingTextAttributes() ? Qt::LinksAccessibleByMouse
                                                                     : Qt::NoTextInteraction);
    } else if (auto* button = dynamic_cast<const Button*>(&control)) {
      auto* q = static_cast<QPushButton*>(w);
      if (!q) {
        q = new QPushButton(content_);
        // The sync reads controls as const, but a click has to change the model. The captured
        // pointer stays valid because the window destroys its peer before its controls.
        Button* model = const_cast<Button*>(button);
        QObject::connect(q, &QPushButton::clicked, [model] { model->click(); });
        w = q;
      }
      q->setText(qs(button->title()));
    } else if (auto* bar = dynamic_cast<const ProgressBar*>(&control)) {
      auto* q = static_cast<QProgressBar*>(w ? w : (w = new QProgressBar(content_)));
      q->setTextVisible(false);
      if (bar->isIndeterminate()) {
        q->setRange(0, 0);
      } else {
        q->setRange(0, 1000);
        // An empty or reversed range gives 0, as does a result that is not finite, and the rest is
        // clamped. The value 50 in a range from 0 to 200 is 0.25 and sets 250 of 1000 steps.
        const double span = bar->maxValue() - bar->minValue();
        const double fraction = span > 0 ? (bar->doubleValue() - bar->minValue()) / span : 0;
        q->setValue(static_cast<int>(std::lround(std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * 1000)));
      }
    } else if (auto* box = dynamic_cast<const Box*>(&control)) {
      auto* q = static_cast<QGroupBox*>(w);
      if (!q) {
        q = new QGroupBox(widget_.get());
        // A child widget has no opacity of its own, so an effect supplies it. The box owns the
        // effect, and later syncs only adjust it.
        q->setGraphicsEffect(new QGraphicsOpacityEffect(q));
        w = q;
      }
      q->setTitle(qs(box->title()));
      static_cast<QGraphicsOpacityEffect*>(q->graphicsEffect())->setOpacity(box->alphaValue());
    } else if (dynamic_cast<const BoxView*>(&control)) {
      auto* q = static_cast<QFrame*>(w);
      if (!q) {
        q = new QFrame(widget_.get());
        q->setStyleSheet(QStringLiteral("QFrame { border: 2px solid black; }"));
        // Puts the frame behind its siblings, so it does not cover controls that lie inside it.
        q->lower();
        w = q;
      }
    } else if (auto* popUp = dynamic_cast<const PopUpButton*>(&control)) {
      auto* q = static_cast<QComboBox*>(w);
      if (!q) {
        q = new QComboBox(widget_.get());
        PopUpButton* model = const_cast<PopUpButton*>(popUp);
        // Qt emits this signal for a user's choice, not for setCurrentIndex, so the selection set
        // below does not return to the model.
        QObject::connect(q, &QComboBox::activated, [this, model](int index) {
          if (!syncing_) model->userSelect(index);
        });
        w = q;
      }
      QStringList titles;
      for (const auto& title : popUp->itemTitles()) titles << qs(title);
      QStringList shown;
      for (int i = 0; i < q->count(); ++i) shown << q->itemText(i);
      // The list is refilled only when its titles differ. Clearing drops the selection, which is
      // why the index is set afterwards.
      if (shown != titles) {
        q->clear();
        q->addItems(titles);
      }
      q->setCurrentIndex(popUp->indexOfSelectedItem());
    } else if (auto* text = dynamic_cast<const TextView*>(&control)) {
      auto* q = static_cast<QTextBrowser*>(w);
      if (!q) {
        q = new QTextBrowser(widget_.get());
        // The browser must not navigate by itself; clicked addresses go to the slot below, which
        // passes on web addresses only.
        q->setOpenLinks(false);
        Workspace* workspace = &backend_.application().workspace();
        QObject::connect(q, &QTextBrowser::anchorClicked, [workspace](const QUrl& url) {
          const std::string address = url.toString().toStdString();
          if (isWebAddress(address)) workspace->openUrl(address);
        });
        w = q;
      }
      const auto& storage = text->textStorage();
      // The length is tested first, so empty text is not asked for an attribute at position 0. The
      // first character's style decides for the whole text.
      const bool centred =
          storage.length() > 0 && storage.attributeAt(text::kParagraphStyleAttribute, 0) == std::string("center");
      const std::string html = attributedToHtml(storage);
      // Set again only when it changed, so the reader's scroll position stays.
      const QString shown = qs(centred ? "<div align=\"center\">" + html + "</div>" : html);
      // The markup last set is remembered as a property, because Qt's toHtml() gives back a
      // rewritten document. The null test lets the first sync through even for empty text, which
      // would equal the unset property.
      if (q->property("quarixHtml").toString() != shown || q->property("quarixHtml").isNull()) {
        q->setProperty("quarixHtml", shown);
        q->setHtml(shown);
      }
      q->setReadOnly(!text->isEditable());
      q->setFrameShape(text->drawsBackground() ? QFrame::StyledPanel : QFrame::NoFrame);
      q->viewport()->setAutoFillBackground(text->drawsBackground());
      const Size inset = text->textContainerInset();
      // A Qt document has one margin for all sides, so the larger inset is used.
      q->document()->setDocumentMargin(std::max(inset.width, inset.height));
    } else if (auto* view = dynamic_cast<const ImageView*>(&control)) {
      auto* q = static_cast<QLabel*>(w ? w : (w = new QLabel(content_)));
      // The image is scaled to the control's size here, so a resized control gets a freshly scaled
      // picture.
      const QRect r = toQtRect(control.frame(), height);
      q->setPixmap(view->image() ? pixmapOf(*view->image(), r.size()) : QPixmap());
    } else if (auto* secure = dynamic_cast<const SecureTextField*>(&control)) {
      syncSecureField(*const_cast<SecureTextField*>(secure), w);
    }
    // A control of a kind that no branch handles gets no widget.
    if (!w) return;
    // The name is set once and lets the widget be found as a child by its control's name.
    if (w->objectName().isEmpty()) w->setObjectName(qs(control.name()));
    w->setGeometry(toQtRect(control.frame(), height));
    w->setEnabled(control.isEnabled());
    // Also needed for new widgets: a child added to a window already on screen stays hidden until
    // it is shown explicitly.
    w->setVisible(!control.isHidden());
  }

  // The widget masks every character and offers no copy; what is typed goes
  // into the model at once and the converted copy is wiped. The model's text
  // never comes back out: a clear empties the widget.
  void syncSecureField(SecureTextField& model, QWidget*& w) {
    auto* q = static_cast<QLineEdit*>(w);
    if (!q) {
      q = new QLineEdit(content_);
      q->setEchoMode(QLineEdit::Password);
      q->setContextMenuPolicy(Qt::NoContextMenu);
      q->setMaxLength(1024);
      // textEdited comes from the user's editing and not from clear(), so emptying the widget
      // below is not reported as typing.
      QObject::connect(q, &QLineEdit::textEdited, [this, &model](const QString& text) {
        if (syncing_) return;
        QByteArray bytes = text.toUtf8();
        // The view points into bytes that are overwritten right afterwards, so it must not be used
        // once this call has returned.
        model.userSetText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        wipeBytes(bytes.data(), static_cast<size_t>(bytes.size()));
      });
      QObject::connect(q, &QLineEdit::returnPressed, [this, &model] {
        if (!syncing_) model.userPressReturn();
      });
      // A new widget is already empty, so earlier clears count as done. The focus count starts at
      // 0 instead, so a request made before the widget existed is still carried out.
      q->setProperty("quarixClears", model.clearGeneration());
      q->setProperty("quarixFocus", 0u);
      w = q;
    }
    // Comparing counts needs no acknowledgement to the model, and several clears between two syncs
    // end in a single one here.
    if (q->property("quarixClears").toUInt() != model.clearGeneration()) {
      q->setProperty("quarixClears", model.clearGeneration());
      q->clear();
    }
    if (q->property("quarixFocus").toUInt() != model.firstResponderRequests()) {
      q->setProperty("quarixFocus", model.firstResponderRequests());
      // Only noted here; changed() gives the focus after the window has been shown.
      focusPending_ = q;
    }
  }

  QLabel* makeLabel() {
    auto* q = new QLabel(content_);
    q->setWordWrap(true);
    // With this off, Qt emits linkActivated instead of opening the address itself.
    q->setOpenExternalLinks(false);
    q->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Workspace* workspace = &backend_.application().workspace();
    // Only web addresses are followed; anything else a text may carry is not.
    QObject::connect(q, &QLabel::linkActivated, [workspace](const QString& link) {
      const std::string address = link.toStdString();
      if (isWebAddress(address)) workspace->openUrl(address);
    });
    return q;
  }

  QtBackend& backend_;
  Window& window_;
  std::unique_ptr<WindowWidget> widget_;
  // The widgets belong to their Qt parents, not to this map. The keys are controls, which live as
  // long as their window.
  std::map<const Control*, QWidget*> widgets_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  // Becomes null by itself if the field is deleted before it gets the focus.
  QPointer<QWidget> focusPending_;
  bool capped_ = false;
  bool syncing_ = false;
};

void WindowWidget::closeEvent(QCloseEvent* event) {
  // The model decides: closing hides the window, which the next sync does.
  event->ignore();
  peer_.userClosed();
}

void WindowWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moves made by the peer arrive here too; userChangedFrame sorts them out.
  peer_.userChangedFrame();
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  peer_.userChangedFrame();
}

class QtStatusItemPeer : public Peer {
 public:
  QtStatusItemPeer(QtBackend& backend, StatusItem& item)
      : backend_(backend), item_(item), menu_(std::make_unique<QMenu>()) {
    backend_.trays_[&item_] = &tray_;
    QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] {
      // Validation sees the modifiers held now.
      item_.openMenu();
      // Comes after openMenu(), since entries built earlier may carry states from before the
      // validation.
      rebuild();
    });
    QObject::connect(menu_.get(), &QMenu::aboutToHide, [this] { item_.closeMenu(); });
    QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      // A left click opens the menu too, as a click on a menu-bar item does.
      if (reason == QSystemTrayIcon::Trigger && item_.menu()) menu_->popup(QCursor::pos());
    });
    tray_.setContextMenu(menu_.get());
    changed();
  }
  ~QtStatusItemPeer() override {
    backend_.trays_.erase(&item_);
    tray_.hide();
    // The tray icon does not own the menu, and menu_ is destroyed before tray_, so the link is cut
    // while both still exist.
    tray_.setContextMenu(nullptr);
  }

  void changed() override {
    // A desktop tray shows one image; the alternate one stays in the model.
    tray_.setIcon(item_.image() ? QIcon(pixmapOf(*item_.image(), QSize())) : QIcon());
    tray_.setToolTip(qs(item_.toolTip()));
    // The tray takes an icon only once it has an image.
    if (item_.image() && !tray_.isVisible()) tray_.show();
    // Rebuilding would delete entries under the user's pointer, so an open menu is updated in
    // place.
    if (!menu_->isVisible()) rebuild();
    else refresh();
  }

  QSystemTrayIcon& tray() { return tray_; }
  QMenu& menu() { return *menu_; }

 private:
  // Clearing the menu deletes its actions, so the pointers to them are dropped next. The submenus
  // go last, when no action refers to them any more.
  void rebuild() {
    menu_->clear();
    actions_.clear();
    submenus_.clear();
    if (!item_.menu()) return;
    fill(*menu_, *item_.menu(), true);
  }

  // Calls itself for submenus. Only top-level actions are collected, because those are the ones
  // refresh() updates.
  void fill(QMenu& target, Menu& model, bool top) {
    target.setTitle(qs(model.title()));
    for (const auto& entry : model.items()) {
      QAction* action = entry->isSeparator() ? target.addSeparator() : target.addAction(qs(entry->title()));
      if (Menu* sub = entry->submenu()) {
        auto submenu = std::make_unique<QMenu>();
        fill(*submenu, *sub, false);
        action->setMenu(submenu.get());
        // setMenu does not take ownership, so the submenu is kept here until the next rebuild.
        // Moving the pointer leaves the menu's address unchanged.
        submenus_.push_back(std::move(submenu));
      } else if (!entry->isSeparator()) {
        // The slot keeps the item's address, so the item must live until the actions are rebuilt.
        MenuItem* item = entry.get();
        QObject::connect(action, &QAction::triggered, [item] { item->activate(); });
      }
      if (top) actions_.push_back(action);
      apply(*action, *entry);
    }
  }

  void apply(QAction& action, const MenuItem& entry) {
    if (!entry.isSeparator()) action.setText(qs(entry.title()));
    action.setEnabled(entry.isEnabled());
    action.setVisible(!entry.isHidden());
  }

  // While the menu is open: the same entries, new texts and states.
  void refresh() {
    // Actions and items are matched by position. If an entry was added or removed while the menu
    // is open, say 3 actions against 4 items, nothing is touched and the next opening rebuilds the
    // list.
    if (!item_.menu() || item_.menu()->items().size() != actions_.size()) return;
    for (size_t i = 0; i < actions_.size(); ++i) apply(*actions_[i], *item_.menu()->items()[i]);
  }

  QtBackend& backend_;
  StatusItem& item_;
  QSystemTrayIcon tray_;
  std::unique_ptr<QMenu> menu_;
  std::vector<QAction*> actions_;
  std::vector<std::unique_ptr<QMenu>> submenus_;
};

class QtAlertPeer : public Peer {
 public:
  QtAlertPeer(QtBackend& backend, PendingAlert& pending) {
    // An alert without a window, or whose window has no widget here, gets no parent and then
    // blocks the whole application instead of one window.
    QWidget* parent = pending.window() ? backend.widgetOf(*pending.window()) : nullptr;
    box_ = new QMessageBox(parent);
    box_->setAttribute(Qt::WA_DeleteOnClose);
    box_->setText(qs(pending.alert().messageText));
    // Keeps markup in the message visible as typed characters.
    box_->setTextFormat(Qt::PlainText);
    box_->setInformativeText(qs(pending.alert().informativeText));
    switch (pending.alert().style) {
      case AlertStyle::Warning: box_->setIcon(QMessageBox::Warning); break;
      case AlertStyle::Informational: box_->setIcon(QMessageBox::Information); break;
      case AlertStyle::Critical: box_->setIcon(QMessageBox::Critical); break;
    }
    // The first button accepts and is the default; those after it reject. The model's own return
    // code travels with each click, so Qt's roles do not decide the answer.
    bool first = true;
    for (const auto& spec : pending.alert().buttons) {
      QPushButton* button = box_->addButton(qs(spec.title), first ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
      if (first) box_->setDefaultButton(button);
      first = false;
      const int code = spec.returnCode;
      PendingAlert* answer = &pending;
      QObject::connect(button, &QPushButton::clicked, [answer, code] { answer->respond(code); });
    }
    box_->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Returns at once, unlike exec(); the answer arrives later through a button's slot.
    box_->open();
  }
  ~QtAlertPeer() override { dismiss(); }

  // Answered (by a click or by the program): the box goes.
  void changed() override { dismiss(); }

 private:
  void dismiss() {
    // The pointer is null after the first call or once Qt has deleted the box, so changed()
    // followed by the destructor does no harm.
    if (!box_) return;
    // Never deleted at once: this may run inside the box's own click.
    box_->disconnect();
    // The buttons hold their own connections to the pending alert. They are cut before the box is
    // hidden, so no further answer can reach an alert that may soon be gone.
    for (QAbstractButton* b : box_->buttons()) b->disconnect();
    box_->hide();
    box_->deleteLater();
    box_ = nullptr;
  }

  QPointer<QMessageBox> box_;
};

QtBackend::QtBackend(Application& application) : application_(application) {}

// The panel has no parent widget that would delete it.
QtBackend::~QtBackend() {
  if (about_) about_->deleteLater();
}

// The caller owns the peer, and destroying it takes the window's widgets off the screen.
std::unique_ptr<Peer> QtBackend::windowPeer(Window& window) { return std::make_unique<QtWindowPeer>(*this, window); }

std::unique_ptr<Peer> QtBackend::statusItemPeer(StatusItem& item) { return std::make_unique<QtStatusItemPeer>(*this, item); }

std::unique_ptr<Peer> QtBackend::alertPeer(PendingAlert& alert) { return std::make_unique<QtAlertPeer>(*this, alert); }

void QtBackend::showAboutPanel(const AboutPanelOptions& options) {
  // A new request replaces the panel still open from an earlier one.
  if (about_) about_->deleteLater();
  about_ = new QMessageBox();
  about_->setAttribute(Qt::WA_DeleteOnClose);
  about_->setWindowTitle(qs(options.applicationName));
  about_->setTextFormat(Qt::PlainText);
  // The name stands on the first line and the version on the second, as in "1.2 (34)"; the
  // brackets are left out when the second version text is empty.
  std::string heading = options.applicationName + "\n" + options.applicationVersion;
  if (!options.version.empty()) heading += " (" + options.version + ")";
  about_->setText(qs(heading));
  about_->setInformativeText(qs(attributedToHtml(options.credits)));
  if (options.applicationIcon) about_->setIconPixmap(pixmapOf(*options.applicationIcon, QSize(64, 64)));
  about_->setStandardButtons(QMessageBox::Ok);
  Workspace* workspace = &application_.workspace();
  // Runs after the texts are set, when the box has its labels. Their links then pass the same web
  // address test as those in windows.
  for (QLabel* label : about_->findChildren<QLabel*>()) {
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, [workspace](const QString& link) {
      const std::string address = link.toStdString();
      if (isWebAddress(address)) workspace->openUrl(address);
    });
  }
  about_->show();
}

// Gives null for a window without a peer from this backend. The widget stays owned by the peer, so
// the pointer is good only while that peer lives.
QWidget* QtBackend::widgetOf(const Window& window) const {
  auto it = windows_.find(&window);
  return it == windows_.end() ? nullptr : it->second;
}

// As with widgetOf, the icon belongs to its peer and null means there is none.
QSystemTrayIcon* QtBackend::trayOf(const StatusItem& item) const {
  auto it = trays_.find(&item);
  return it == trays_.end() ? nullptr : it->second;
}

QWidget* QtBackend::aboutPanel() const { return about_; }

}  // namespace platform::ui::qt
