# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
"""Drives the real program through the accessibility tree, as a screen
reader user would: by accessible names and texts, never by coordinates or
hooks inside the program. Each step's wall time goes to the log; any
failure ends the run with status 1."""

import json
import os
import signal
import subprocess
import sys
import time

import pyatspi

APP = os.environ["ELVARIN_E2E_APP"]
SCRATCH = os.environ["ELVARIN_E2E_SCRATCH"]
EMAIL = "ada@example.com"
PASSWORD = "correct horse battery staple"


class Failure(Exception):
    pass


HOME = 0xFF50
DOWN = 0xFF54
RETURN = 0xFF0D


def key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    time.sleep(0.05)


def log(text):
    print(f"e2e: {text}", flush=True)


def wait_for(what, check, timeout=30.0, every=0.1):
    """Polls `check` until it answers something truthy; fails after `timeout` s."""
    until = time.monotonic() + timeout
    while True:
        try:
            found = check()
        except Exception:  # the tree changes under the walk
            found = None
        if found:
            return found
        if time.monotonic() > until:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(every)


def showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find_all(root, name=None, role=None, visible=True):
    found = []
    for node in walk(root):
        try:
            if name is not None and node.name != name:
                continue
            if role is not None and node.getRoleName() != role:
                continue
        except Exception:
            continue
        if visible and not showing(node):
            continue
        found.append(node)
    return found


class Program:
    def __init__(self):
        self.process = None
        self.app = None

    def start(self):
        output = open(os.path.join(SCRATCH, "app.log"), "ab")
        self.process = subprocess.Popen([APP], stdout=output, stderr=subprocess.STDOUT)
        desktop = pyatspi.Registry.getDesktop(0)

        def application():
            for index in range(desktop.childCount):
                candidate = desktop.getChildAtIndex(index)
                if candidate is not None and candidate.name == "Elvarin":
                    try:
                        if candidate.get_process_id() != self.process.pid:
                            continue
                    except Exception:
                        pass
                    return candidate
            return None

        self.app = wait_for("the program on the accessibility bus", application, timeout=60)
        wait_for("the main window", lambda: find_all(self.app, "Elvarin", "frame"), timeout=60)

    def one(self, name, role=None, timeout=30.0):
        def lookup():
            nodes = find_all(self.app, name, role)
            return nodes[0] if nodes else None

        return wait_for(f"{role or 'control'} {name!r}", lookup, timeout=timeout)

    def labelled(self, label, role, timeout=30.0):
        """The control a label names (on this desktop a combo box's own name
        is its current text; its label is a relation)."""

        def lookup():
            for node in find_all(self.app, None, role):
                for relation in node.getRelationSet():
                    if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                        continue
                    for index in range(relation.getNTargets()):
                        if relation.getTarget(index).name == label:
                            return node
            return None

        return wait_for(f"{role} labelled {label!r}", lookup, timeout=timeout)

    def choose(self, label, option):
        """Picks an option as a keyboard user does: focus, Home, then Down."""
        combo = self.labelled(label, "combo box")
        options = []
        for node in walk(combo):
            if node.getRoleName() == "list":
                options = [node.getChildAtIndex(index).name for index in range(node.childCount)]
                break
        if option not in options:
            raise Failure(f"{label!r} offers no {option!r}: {options}")
        # The list opens as a person's click opens it; the keys then move in it.
        action = combo.queryAction()
        names = [action.getName(index).lower() for index in range(action.nActions)]
        action.doAction(names.index("showmenu") if "showmenu" in names else 0)
        time.sleep(0.5)
        key(HOME)
        for _ in range(options.index(option)):
            key(DOWN)
        key(RETURN)
        wait_for(f"{label} to show {option!r}", lambda: combo.name == option, timeout=10)

    def gone(self, name, role=None, timeout=30.0):
        wait_for(f"{name!r} to go", lambda: not find_all(self.app, name, role), timeout=timeout)

    def press(self, name, role="push button", timeout=30.0):
        node = self.one(name, role, timeout)
        action = node.queryAction()
        names = [action.getName(index).lower() for index in range(action.nActions)]
        # A press is what a person's click does; a toggle alone emits no click.
        for wanted in ("press", "click", "toggle"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return node
        raise Failure(f"{name!r} offers no press action: {names}")

    def type_into(self, name, text, role="text"):
        node = self.one(name, role)
        node.queryEditableText().setTextContents(text)
        return node

    def stop(self):
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the program did not end within 30 s of SIGTERM")


def step(title, body):
    started = time.monotonic()
    body()
    log(f"{title}: {time.monotonic() - started:.2f} s")


def data_files():
    root = os.path.join(os.environ["XDG_DATA_HOME"])
    names = []
    for folder, _, files in os.walk(root):
        names.extend(os.path.relpath(os.path.join(folder, name), root) for name in files)
    return sorted(names)


def dump(root):
    """What a screen reader would find on screen now, for the log."""
    for node in walk(root):
        if not showing(node):
            continue
        try:
            print(f"e2e:   [{node.getRoleName()}] {node.name!r}", flush=True)
        except Exception:
            continue


PROGRAM = None


def main():
    global PROGRAM
    program = Program()
    PROGRAM = program

    def start():
        program.start()
        for entry in ("Take Notes", "All Meetings", "Create Note Style", "Settings"):
            program.one(entry, "check box")
        program.one("Signed out", "label")

    def sign_in():
        program.press("Sign in to Elvarin")
        program.type_into("Email", EMAIL)
        program.type_into("Password", PASSWORD, role="password text")
        program.press("Sign In")
        program.one("Signed in", "label", timeout=60)
        program.one(EMAIL, "label")

    def record():
        program.press("Take Notes", "check box")
        program.press("Start transcribing")
        program.one("Stop transcribing", "push button", timeout=30)
        time.sleep(20)
        program.press("Stop transcribing")

    def processed():
        # The steps run, then the finished meeting opens; a failure shows
        # its details on the error card.
        def settled():
            if find_all(program.app, "Share or export notes and transcript", "push button"):
                return "meeting"
            if find_all(program.app, "Show error details", "push button"):
                return "failed"
            return None

        if wait_for("the processed meeting", settled, timeout=180) == "failed":
            program.press("Show error details")
            details = program.one("Processing diagnostics", "text")
            text = details.queryText().getText(0, -1)
            raise Failure(f"processing failed: {text}")
        program.press("Transcript", "check box")
        for speaker in ("You", "Remote"):
            program.one(f"Rename speaker {speaker}", "push button", timeout=20)

    def history():
        program.press("All Meetings", "check box")
        program.one("Search meetings", "text")

    def dark_theme_and_sign_out():
        program.press("Settings", "check box")
        program.choose("Theme", "Dark")
        program.press("Sign Out")
        # The outcome is told in a box the person closes.
        program.press("OK", timeout=60)
        program.one("Signed out", "label", timeout=60)

    step("start", start)
    step("sign in", sign_in)
    step("record 20 s", record)
    step("processing", processed)
    step("history", history)
    step("sign out", dark_theme_and_sign_out)
    left = [name for name in data_files() if "meetings" in name or name.endswith(".db")]
    if left:
        raise Failure(f"account data left on disk after sign-out: {left}")

    def quit_program():
        status = program.stop()
        if status != 0:
            raise Failure(f"the program ended with status {status}")

    step("quit", quit_program)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        log(f"FAILED: {failure}")
        if PROGRAM is not None and PROGRAM.app is not None:
            log("on screen:")
            dump(PROGRAM.app)
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                other = desktop.getChildAtIndex(index)
                if other is not None:
                    log(f"on the bus: {other.name!r} with {other.childCount} windows")
        sys.exit(1)
