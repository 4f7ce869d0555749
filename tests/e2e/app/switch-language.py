#!/usr/bin/python3
# Drives the running app through its accessibility tree, as a screen-reader user would: presses
# the language button, then "English", and waits for the fresh start, which speaks English. Prints one JSON
# object: the new instance's process id, its language button's name and description, and its
# window title. Usage: switch-language.py PID
import json
import sys
import time

import pyatspi


def wait(what, probe, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            found = probe()
        except Exception:  # the tree changes under us while windows come and go
            found = None
        if found:
            return found
        time.sleep(0.1)
    sys.exit("timed out waiting for " + what)


def applications():
    desktop = pyatspi.Registry.getDesktop(0)
    return [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]


def application(pid):
    return next((a for a in applications() if a and a.get_process_id() == pid), None)


def find(node, predicate):
    if node is None:
        return None
    if predicate(node):
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), predicate)
        if found:
            return found
    return None


def button(app, name):
    return find(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name)


first = int(sys.argv[1])
app = wait("the app", lambda: application(first))
wait("the language button", lambda: button(app, "语言")).queryAction().doAction(0)
wait("the English choice", lambda: button(app, "English")).queryAction().doAction(0)

# The fresh start may keep the process id: it is the app whose window speaks English.
relaunched = wait(
    "the relaunched app",
    lambda: next((a for a in applications() if a and button(a, "Language")), None))
language = button(relaunched, "Language")
frame = find(relaunched, lambda n: n.getRole() == pyatspi.ROLE_FRAME)
print(json.dumps({"pid": relaunched.get_process_id(), "name": language.name,
                  "description": language.description, "title": frame.name}))
