// The x11 backend's popup menus, on the toolkit's QMenu.
#include <QMenu>

#include "platform/x11/x11_internal.h"
#include "platform/x11/x11_text.h"

namespace platform::x11 {

void X11Display::TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) {
    if (!Find(owner)) return;
    QMenu menu;
    // Qt does not open a menu without actions: an empty menu is one blank, disabled row.
    if (items.empty()) menu.addAction(QString())->setEnabled(false);
    for (const MenuItem& item : items) {
        if (item.separator) {
            menu.addSeparator();
        } else {
            QAction* action = menu.addAction(FromCp932(item.caption));
            action->setData(static_cast<uint>(item.id));
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
        }
    }
    // Centred across the point, its top at it (the toolkit keeps it on the screen).
    QAction* chosen = menu.exec(QPoint(x, y) * scale_ - QPoint(menu.sizeHint().width() / 2, 0));
    // The choice arrives after the menu has closed, as a queued message.
    if (chosen) Post(owner, kWmCommand, chosen->data().toUInt(), 0);
}

}  // namespace platform::x11
