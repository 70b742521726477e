"""Reads the windows of one program through the accessibility tree.

usage: a11y.py tree APP           every object as "role<TAB>name<TAB>text", indented
       a11y.py wait APP WINDOW    waits (15 s) until a frame or dialog named WINDOW is there
       a11y.py extents APP ROLE NAME   the screen rectangle "x y w h" of the first match
       a11y.py role APP ROLE      waits (15 s) until an object of ROLE is there
"""
import sys
import time

import pyatspi


def app_named(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def text_of(obj):
    try:
        t = obj.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def walk(obj, depth=0):
    try:
        role, name = obj.getRoleName(), obj.name
    except Exception:
        return
    yield depth, obj, role, name
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, app_name = argv[1], argv[2]
    deadline = time.time() + 15
    while True:
        app = app_named(app_name)
        if app is not None or time.time() > deadline:
            break
        time.sleep(0.1)
    if app is None:
        print("a11y.py: no application " + app_name, file=sys.stderr)
        return 1
    if command == "tree":
        for depth, obj, role, name in walk(app):
            print("  " * depth + role + "\t" + name + "\t" + text_of(obj).replace("\n", "\\n"))
        return 0
    if command == "wait":
        while time.time() < deadline:
            for _, _, role, name in walk(app):
                if role in ("frame", "dialog") and name == argv[3]:
                    return 0
            time.sleep(0.1)
        return 1
    if command == "role":
        while time.time() < deadline:
            for _, _, role, _ in walk(app):
                if role == argv[3]:
                    return 0
            time.sleep(0.1)
        return 1
    if command == "extents":
        for _, obj, role, name in walk(app):
            if role == argv[3] and name == argv[4]:
                e = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                print(e.x, e.y, e.width, e.height)
                return 0
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
