#!/usr/bin/python3
"""Drives a Qt app through its accessibility tree, as a screen-reader user would.

Usage (inside a private session bus, e.g. under dbus-run-session):
    a11y-driver.py BUTTON-NAME APP [ARGS...]
    a11y-driver.py - APP [ARGS...]

Starts the accessibility bus and APP and prints one line per event to standard output: "name:
TEXT" for every accessible-name change in the app (status texts among them). With a BUTTON-NAME
it presses the first button of that accessible name as soon as it appears and prints "pressed".
With "-" it reads commands from standard input, one a line, and answers each with one line:

    press NAME    presses the showing widget of that name once it appears: "pressed NAME"
    state NAME    "state NAME enabled" or "state NAME disabled" once the widget appears
    expect NAME   "found NAME" once a showing widget of that name is there
    checked NAME  "checked NAME on" or "checked NAME off" once a showing widget of that name is
                  there
    gone NAME     "gone NAME" once no widget of that name is showing
    extents NAME  "extents NAME X Y WIDTH HEIGHT" of the showing widget, in screen pixels
    default NAME  "default NAME" once the showing widget of that name is its dialog's default
                  button
    roles NAME    "roles NAME: ROLE..." once a showing widget of that name is there: the roles of
                  every showing widget of that name, sorted (a label and the badge that holds it)
    like PATTERN  "like PATTERN = NAME" once a showing widget's name matches the regular
                  expression PATTERN (anywhere in the name), for texts that change

NAME may be "WINDOW » NAME": then only the top-level window of that name is searched.

A command that cannot be answered within 30 s prints "missing NAME". APP ends with SIGTERM when
standard input closes, and the driver exits with APP's status.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import Atspi, GLib

PATIENCE = 30.0

target, command = sys.argv[1], sys.argv[2:]
launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
app = subprocess.Popen(command, env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_name(event):
    try:
        say("name: " + str(event.source.name))
    except Exception:  # the app was busy or the widget went away
        pass


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def roots(window):
    """The applications, or with a window name the top-level windows of that name."""
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None:
            continue
        if window is None:
            yield application
            continue
        try:
            for child in range(application.childCount):
                top = application.getChildAtIndex(child)
                if top is not None and top.name == window:
                    yield top
        except Exception:  # the tree may change while it is walked
            pass


def find(qualified, only_showing, matches=None):
    """The first node of the app's windows with that name (or a name that `matches` takes), or
    None."""
    window, _, name = qualified.rpartition(" » ")
    if matches is None:
        matches = lambda text: text == name
    for root in roots(window or None):
        try:
            # Qt does not announce every state change (a hidden parent hides its children
            # silently): read the states afresh.
            root.get_application().set_cache_mask(Atspi.Cache.NONE)
            root.clear_cache()
            found = pyatspi.findDescendant(
                root,
                lambda node: matches(node.name) and (not only_showing or showing(node)))
            if found is not None:
                return found
        except Exception:  # the tree may change while it is walked
            pass
    return None


def find_all(name):
    """Every showing node of the app's windows with that name."""
    found = []
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None:
            continue
        try:
            found += pyatspi.findAllDescendants(
                application, lambda node: node.name == name and showing(node))
        except Exception:  # the tree may change while it is walked
            pass
    return found


def run(verb, name):
    """True when the command is answered, False to try again."""
    if verb == "roles":
        try:
            roles = sorted(node.getRoleName() for node in find_all(name))
        except Exception:  # gone again while the tree changed
            return False
        if not roles:
            return False
        say("roles %s: %s" % (name, " ".join(roles)))
        return True
    if verb == "like":
        window, _, pattern = name.rpartition(" » ")
        node = find(name, True, lambda text: re.search(pattern, text or "") is not None)
        if node is None:
            return False
        say("like %s = %s" % (name, node.name))
        return True
    node = find(name, verb != "state")
    if verb == "gone":
        if node is None:
            say("gone " + name)
        return node is None
    if node is None:
        return False
    if verb == "press":
        try:
            node.queryAction().doAction(0)
        except Exception:  # gone again while the tree changed
            return False
        say("pressed " + name)
    elif verb == "state":
        enabled = node.getState().contains(pyatspi.STATE_ENABLED)
        say("state %s %s" % (name, "enabled" if enabled else "disabled"))
    elif verb == "checked":
        on = node.getState().contains(pyatspi.STATE_CHECKED)
        say("checked %s %s" % (name, "on" if on else "off"))
    elif verb == "extents":
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        say("extents %s %d %d %d %d" % (name, box.x, box.y, box.width, box.height))
    elif verb == "default":
        if not node.getState().contains(pyatspi.STATE_IS_DEFAULT):
            return False
        say("default " + name)
    else:
        say("found " + name)
    return True


def schedule(verb, name):
    deadline = time.monotonic() + PATIENCE

    def attempt():
        if run(verb, name):
            return False
        if time.monotonic() > deadline:
            say("missing " + name)
            return False
        return True  # try again

    GLib.timeout_add(100, attempt)


def finish(status):
    launcher.terminate()
    launcher.wait()
    os._exit(status)


def watch_input():
    for line in sys.stdin:
        verb, _, name = line.rstrip("\n").partition(" ")
        if target == "-" and verb in ("press", "state", "expect", "checked", "gone", "extents",
                                      "default", "roles", "like"):
            GLib.idle_add(lambda verb=verb, name=name: schedule(verb, name) and False)
    app.send_signal(signal.SIGTERM)


def watch_app():
    status = app.wait()
    GLib.idle_add(lambda: finish(status))


threading.Thread(target=watch_input, daemon=True).start()
threading.Thread(target=watch_app, daemon=True).start()
pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
if target != "-":

    def press_once():
        node = find(target, False)
        if node is None:
            return True
        try:
            node.queryAction().doAction(0)
        except Exception:  # gone again while the tree changed
            return True
        say("pressed")
        return False

    GLib.timeout_add(200, press_once)
pyatspi.Registry.start()
