// The monitors of the x11 backend and their work areas.
#pragma once

#include <xcb/xcb.h>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/display.h"

namespace platform::x11 {

// A monitor (the toolkit's screen) and its work area, in device pixels.
struct Monitor {
    QRect screen;
    QRect area;
    bool operator==(const Monitor&) const = default;
};

// The monitors and their work areas as last read, read again after Forget. Each monitor's
// work area is the monitor within the manager's work area of the current desktop
// (_NET_WORKAREA); where it publishes none, the monitor less the struts of the panels shown.
// Main thread.
class Screens {
public:
    Screens(xcb_connection_t* conn, xcb_window_t root, int scale);

    // The monitors, the primary one first; never empty.
    const std::vector<Monitor>& Monitors();
    // The monitor that holds the point (device pixels), or the nearest one.
    const Monitor& MonitorAt(QPoint p);
    // A work area in units, inside its device pixels: a far edge between units rounds inwards.
    Rect InUnits(const QRect& a) const;
    // The monitors are read again when next asked for.
    void Forget() { monitors_.clear(); }
    // Whether a change of this property of the root may change the work areas.
    bool IsAreaProperty(xcb_atom_t atom) const { return atom == atomWorkArea_ || atom == atomCurrentDesktop_; }
    // Where the work areas come from the panels' struts (which change without an event to the
    // root): whether the monitors read now differ from those last read.
    bool StrutsMoved();

private:
    std::vector<Monitor> ReadMonitors();
    static void LessStruts(std::vector<Monitor>& monitors, const std::vector<std::array<uint32_t, 12>>& struts,
                           QSize size);
    QSize RootSize();
    QRect PublishedWorkArea();
    std::vector<std::array<uint32_t, 12>> Struts();
    std::vector<xcb_window_t> Children(xcb_window_t window);

    xcb_connection_t* conn_;
    xcb_window_t root_;
    int scale_;
    xcb_atom_t atomWorkArea_ = 0, atomCurrentDesktop_ = 0, atomStrut_ = 0, atomStrutPartial_ = 0;
    std::vector<Monitor> monitors_;  // as last read; empty: to be read again
    bool areasFromStruts_ = false;   // the manager publishes no work area
};

}  // namespace platform::x11
