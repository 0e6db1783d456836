"""A minimal window manager for tests. Asked to map a window, it restacks the window (an
event for the window while it is still a child of the root), frames it with the frame at
the screen's corner, and moves the frame to the window's own place only a moment later, with
no event for the window: its place on the screen ends where it asked to be. Window managers
may frame windows in this order; a client that asks the server in that moment sees its window
at the corner. Moves asked for later move the frame, each told to the window in root
coordinates. Prints "ready" once it manages the screen."""

import sys
import time

from Xlib import X, display
from Xlib.protocol import event as xevent

PAUSE = 1.0  # between framing a window and placing its frame


def main():
    d = display.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    d.sync()
    print('ready', flush=True)
    frames = {}  # client window id -> frame
    while True:
        e = d.next_event()
        if e.type == X.MapRequest:
            client = e.window
            g = client.get_geometry()
            client.configure(stack_mode=X.Above)
            frame = root.create_window(0, 0, g.width, g.height, 0, X.CopyFromParent,
                                       override_redirect=True,
                                       event_mask=X.SubstructureRedirectMask)
            frames[client.id] = frame
            client.reparent(frame, 0, 0)
            client.map()
            frame.map()
            d.sync()
            time.sleep(PAUSE)  # late on purpose: what this manager is for
            frame.configure(x=g.x, y=g.y)
        elif e.type == X.ConfigureRequest:
            frame = frames.get(e.window.id)
            if frame is None:
                e.window.configure(x=e.x, y=e.y, width=e.width, height=e.height)
            else:
                frame.configure(x=e.x, y=e.y)
                g = e.window.get_geometry()
                e.window.send_event(xevent.ConfigureNotify(
                    event=e.window, window=e.window, above_sibling=X.NONE, x=e.x, y=e.y,
                    width=g.width, height=g.height, border_width=0, override=False),
                    event_mask=X.StructureNotifyMask)
        d.sync()


if __name__ == '__main__':
    sys.exit(main())
