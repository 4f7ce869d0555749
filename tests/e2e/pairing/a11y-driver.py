#!/usr/bin/python3
"""Drives a Qt app through its accessibility tree, as a screen-reader user would.

Usage (inside a private session bus, e.g. under dbus-run-session):
    a11y-driver.py BUTTON-NAME APP [ARGS...]

Starts the accessibility bus and APP, presses the first button whose accessible name is
BUTTON-NAME as soon as it appears, and prints one line per event to standard output:
"pressed", then "name: TEXT" for every accessible-name change in the app (status texts among
them). Ends APP with SIGTERM when standard input closes, and exits with APP's status.
"""
import os
import signal
import subprocess
import sys
import threading

import pyatspi
from gi.repository import GLib

button_name, command = sys.argv[1], sys.argv[2:]
launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
app = subprocess.Popen(command, env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
pressed = False


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_name(event):
    say("name: " + str(event.source.name))


def press():
    global pressed
    if pressed:
        return False
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None:
            continue
        try:
            found = pyatspi.findDescendant(application, lambda node: node.name == button_name)
            if found is not None:
                found.queryAction().doAction(0)
                pressed = True
                say("pressed")
                return False
        except Exception:  # the tree may change while it is walked
            pass
    return True  # try again


def finish(status):
    launcher.terminate()
    launcher.wait()
    os._exit(status)


def watch_input():
    sys.stdin.read()
    app.send_signal(signal.SIGTERM)


def watch_app():
    status = app.wait()
    GLib.idle_add(lambda: finish(status))


threading.Thread(target=watch_input, daemon=True).start()
threading.Thread(target=watch_app, daemon=True).start()
pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
GLib.timeout_add(200, press)
pyatspi.Registry.start()
