// A window told a name and a text gets an accessible interface of its own (from a factory
// that answers for such windows only): its name is the one told, and besides its child
// widgets it holds one notification, an interface without an object, whose name is the
// same and whose description and text are the text told. Every change of the two reaches
// the bridge as the toolkit's events (name, description and text changed); announcing sends
// the notification's show event, which screen readers read a notification out at: its
// role, its name and its description.
#include "platform/x11/x11_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>
#include <string>

#include "platform/x11/x11_internal.h"
#include "platform/x11/x11_text.h"

namespace platform::x11 {
namespace {

QString ToolkitText(std::string_view cp932) { return FromCp932(cp932).remove(QChar(0)); }

// What one window was told, as given, with the toolkit's strings made when first asked for.
struct Told {
    std::string name;
    std::string text;
    QAccessible::Id notification = 0;  // the notification's interface, once made
    bool replacedPlain = false;        // a plain interface made before the first call is gone

    const QString& Name() const {
        if (!converted_) Convert();
        return nameText_;
    }
    const QString& Text() const {
        if (!converted_) Convert();
        return textText_;
    }
    void Set(std::string_view newName, std::string_view newText) {
        name = newName;
        text = newText;
        converted_ = false;
    }

private:
    void Convert() const {
        nameText_ = ToolkitText(name);
        textText_ = ToolkitText(text);
        converted_ = true;
    }
    mutable QString nameText_;
    mutable QString textText_;
    mutable bool converted_ = false;
};

// Main thread only. An entry lives as long as its window.
std::map<const QWidget*, Told>& Windows() {
    static std::map<const QWidget*, Told> windows;
    return windows;
}

const Told* Find(const QWidget* window) {
    if (!window) return nullptr;
    const auto it = Windows().find(window);
    return it == Windows().end() ? nullptr : &it->second;
}

QAccessibleInterface* NotificationOf(QWidget* window);

// The notification: the text of the window, read out when announced.
class NotificationAccessible final : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    explicit NotificationAccessible(QWidget* window) : window_(window) {}

    bool isValid() const override { return Find(window_) != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return window_ ? window_->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return window_ ? QAccessible::queryAccessibleInterface(window_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const Told* told = Find(window_);
        if (!told) return {};
        if (t == QAccessible::Name) return told->Name();
        if (t == QAccessible::Description) return told->Text();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!window_) return {};
        return QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !window_ || !window_->isVisible();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
    }

    // ---- text: read only, no caret, no selection ----
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        const QString all = text(QAccessible::Description);
        const qsizetype start = std::clamp<qsizetype>(startOffset, 0, all.size());
        const qsizetype end = endOffset < 0 ? all.size() : std::clamp<qsizetype>(endOffset, start, all.size());
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(text(QAccessible::Description).size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QPointer<QWidget> window_;
};

// A window that was told a name and a text: a plain widget's interface, with that name and
// the notification after its child widgets.
class WindowAccessible final : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window) {}

    QString text(QAccessible::Text t) const override {
        const Told* told = Find(widget());
        if (t == QAccessible::Name && told) return told->Name();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return QAccessibleWidget::childCount() + (Find(widget()) ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        if (index == QAccessibleWidget::childCount()) return NotificationOf(widget());
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child == NotificationOf(widget())) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
};

// Answers for the windows told a name and a text (our windows are plain widgets), before the
// toolkit's factory, which would give them a plain widget's interface.
QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() || className != QLatin1String("QWidget")) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    return Find(widget) ? new WindowAccessible(widget) : nullptr;
}

// The notification's interface, made and registered with the toolkit on first use; null for
// a window that was told nothing.
QAccessibleInterface* NotificationOf(QWidget* window) {
    const auto it = Windows().find(window);
    if (it == Windows().end()) return nullptr;
    Told& told = it->second;
    if (told.notification == 0) told.notification = QAccessible::registerAccessibleInterface(new NotificationAccessible(window));
    return QAccessible::accessibleInterface(told.notification);
}

void Forget(const QWidget* window) {
    const auto it = Windows().find(window);
    if (it == Windows().end()) return;
    const QAccessible::Id notification = it->second.notification;
    Windows().erase(it);
    if (notification) QAccessible::deleteAccessibleInterface(notification);
}

void Send(QAccessibleEvent&& event) { QAccessible::updateAccessibility(&event); }

// The events for a text that went from `before` to `after`.
void SendTextChange(QAccessibleInterface* notification, const QString& before, const QString& after) {
    if (after.startsWith(before)) {
        Send(QAccessibleTextInsertEvent(notification, static_cast<int>(before.size()), after.mid(before.size())));
    } else if (before.startsWith(after)) {
        Send(QAccessibleTextRemoveEvent(notification, static_cast<int>(after.size()), before.mid(after.size())));
    } else {
        Send(QAccessibleTextUpdateEvent(notification, 0, before, after));
    }
    Send(QAccessibleEvent(notification, QAccessible::DescriptionChanged));
}

}  // namespace

void SetAccessibleText(QWidget* window, std::string_view name, std::string_view text, bool announce) {
    if (!window) return;
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
    auto [it, added] = Windows().try_emplace(window);
    Told& told = it->second;
    if (added) QObject::connect(window, &QObject::destroyed, [window] { Forget(window); });
    const bool nameChanged = added || told.name != name;
    const bool textChanged = told.text != text;
    if (!QAccessible::isActive()) {
        // Nothing listens: kept for when something asks.
        if (nameChanged || textChanged) told.Set(name, text);
        return;
    }
    if (!told.replacedPlain) {
        // The window may have got a plain widget's interface before it was first told
        // anything (the bridge asks for the windows as they show): that one goes, so that
        // the factory makes the window's own, which the bridge's clients learn of as new.
        told.replacedPlain = true;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
        if (iface && !dynamic_cast<WindowAccessible*>(iface)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
            Send(QAccessibleEvent(window, QAccessible::ObjectCreated));
        }
    }
    const bool made = told.notification != 0;
    QAccessibleInterface* notification = NotificationOf(window);
    if (!notification) return;
    const QString before = told.Text();
    told.Set(name, text);
    if (!made) Send(QAccessibleEvent(notification, QAccessible::ObjectCreated));
    if (nameChanged) {
        Send(QAccessibleEvent(window, QAccessible::NameChanged));
        Send(QAccessibleEvent(notification, QAccessible::NameChanged));
    }
    if (textChanged) SendTextChange(notification, before, told.Text());
    if (announce && !told.Text().isEmpty()) Send(QAccessibleEvent(notification, QAccessible::ObjectShow));
}

void X11Display::SetAccessibleText(WindowHandle window, const std::string& name, const std::string& text,
                                   bool announce) {
    if (FormWidget* widget = Find(window)) x11::SetAccessibleText(widget, name, text, announce);
}

}  // namespace platform::x11
