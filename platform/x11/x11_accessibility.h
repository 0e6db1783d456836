// Our windows as accessible objects on the toolkit's accessibility bridge (AT-SPI): a window
// given a name and a text (Display::SetAccessibleText) carries that name, and holds one
// notification object with the name and the text (its description and its text), which
// screen readers read out when it is announced: the bridge's state-changed:showing event of
// a notification. The toolkit starts its bridge only while an assistive technology is on
// the session bus; without it nothing here is sent or converted.
#pragma once

#include <string_view>

class QWidget;

namespace platform::x11 {

// Main thread. name and text are code page 932; a NUL byte in them stands for nothing.
void SetAccessibleText(QWidget* window, std::string_view name, std::string_view text, bool announce);

}  // namespace platform::x11
