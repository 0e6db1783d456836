"""An assistive technology's view of the desktop, for the screen reader tests: a client of the
AT-SPI bus (Debian's python3-pyatspi, so it runs under Debian's python3), which prints what it
finds as JSON.

    atspi_client.py tree APP     the accessible tree of each application named APP: one list of
                                 {depth, role, name, description, text, states} per application
    atspi_client.py listen APP   prints "ready" once it listens, then one line per
                                 state-changed:showing event of a notification of APP:
                                 {detail1, role, name, description, text}; ends when its
                                 standard input ends

The listener also follows description changes, as a screen reader does: the client library
keeps an object's description until told it changed."""

import json
import sys

import pyatspi
from gi.repository import GLib


def text_of(accessible):
    try:
        return accessible.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def describe(accessible):
    return {'role': accessible.getRoleName(), 'name': accessible.name, 'description': accessible.description,
            'text': text_of(accessible),
            'states': sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())}


def tree(app_name):
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        nodes = []

        def walk(accessible, depth):
            nodes.append(dict(describe(accessible), depth=depth))
            for i in range(accessible.childCount):
                child = accessible.getChildAtIndex(i)
                if child is not None:
                    walk(child, depth + 1)
        walk(app, 0)
        found.append(nodes)
    print(json.dumps(found))


def listen(app_name):
    def shown(event):
        try:
            if event.host_application.name != app_name or event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
                return
            print(json.dumps(dict(describe(event.source), detail1=event.detail1)), flush=True)
        except Exception as error:  # a source gone meanwhile: say so, the test decides
            print(json.dumps({'error': str(error)}), flush=True)

    def input_ended(*_):
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(shown, 'object:state-changed:showing')
    pyatspi.Registry.registerEventListener(lambda event: None, 'object:property-change:accessible-description')
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, input_ended)
    # Printed from the loop: the registrations have reached the registry by then.
    GLib.idle_add(lambda: print('ready', flush=True) and False)
    pyatspi.Registry.start()


if __name__ == '__main__':
    {'tree': tree, 'listen': listen}[sys.argv[1]](sys.argv[2])
