#!/usr/bin/python3
"""Holds silent TCP connections open, the way a stranger on the network could: COUNT from each
SOURCE address to HOST:PORT, each reopened as soon as the far end drops it. Prints "open SOURCE"
for every connection made and "dropped SOURCE" for every one the far end ended; exits once the
listener refuses connections (it has closed).

Usage: hold-connections.py HOST PORT COUNT SOURCE...
"""
import selectors
import socket
import sys

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sources = sys.argv[4:]
selector = selectors.DefaultSelector()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def hold(source):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    connection.bind((source, 0))
    try:
        connection.connect((host, port))
    except OSError as error:
        say("refused %s: %s" % (source, error))
        sys.exit(0)
    selector.register(connection, selectors.EVENT_READ, source)
    say("open " + source)


for source in sources:
    for _ in range(count):
        hold(source)
while True:
    for key, _ in selector.select():
        try:
            data = key.fileobj.recv(64)
        except OSError:
            data = b""
        if not data:
            selector.unregister(key.fileobj)
            key.fileobj.close()
            say("dropped " + key.data)
            hold(key.data)
