# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
"""Drives the real program through the accessibility tree, as a screen
reader user would: by accessible names and texts, never by coordinates or
hooks inside the program. Each step's wall time goes to the log; any
failure ends the run with status 1."""

import ctypes
import json
import os
import signal
import subprocess
import sys
import time
import zipfile

import pyatspi
from gi.repository import Gio, GLib

from screenshot import save_screen

APP = os.environ["ELVARIN_E2E_APP"]
SCRATCH = os.environ["ELVARIN_E2E_SCRATCH"]
EMAIL = "ada@example.com"
PASSWORD = "correct horse battery staple"


class Failure(Exception):
    pass


# Orphans of the programs this run starts are re-parented to the driver, so
# the quit check sees exactly the processes the run started and their
# children, never another user's run of the same build.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def descendants():
    """Process ids below the driver, by their parent links in /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    below, frontier = set(), {os.getpid()}
    while frontier:
        frontier = {pid for pid, parent in parents.items() if parent in frontier} - below
        below |= frontier
    return below


def still_running():
    """The processes of the program below the driver, by their executable."""
    left = []
    for pid in sorted(descendants()):
        try:
            if os.readlink(f"/proc/{pid}/exe") == os.path.realpath(APP):
                left.append(pid)
        except OSError:
            continue
    return left


TAB = 0xFF09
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
    """One running program. `env` replaces the driver's environment for it
    (a device of its own); its output goes to `log` in the scratch folder."""

    def __init__(self, env=None, log="app.log"):
        self.process = None
        self.app = None
        self.env = env
        self.log = log

    def start(self):
        output = open(os.path.join(SCRATCH, self.log), "ab")
        self.process = subprocess.Popen([APP], stdout=output, stderr=subprocess.STDOUT, env=self.env)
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
        self.choose_in(self.labelled(label, "combo box"), option, label)

    def choose_in(self, combo, option, label=None):
        label = label or combo.name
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
        # A control offers no action while it is disabled (the access gate
        # still covering the window after a sign-in): wait, as a person does.
        until = time.monotonic() + timeout
        while True:
            node = self.one(name, role, max(until - time.monotonic(), 0.1))
            action = node.queryAction()
            names = [action.getName(index).lower() for index in range(action.nActions)]
            # A press is what a person's click does; a toggle alone emits no click.
            for wanted in ("press", "click", "toggle"):
                if wanted in names:
                    action.doAction(names.index(wanted))
                    return node
            if time.monotonic() > until:
                raise Failure(f"{name!r} offers no press action: {names}")
            time.sleep(0.1)

    def type_into(self, name, text, role="text"):
        node = self.one(name, role)
        node.queryEditableText().setTextContents(text)
        return node

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=30)
        self.process = None
        self.app = None

    def text_of(self, node):
        return node.queryText().getText(0, -1)


TIMES = []


def step(title, body):
    started = time.monotonic()
    body()
    took = time.monotonic() - started
    TIMES.append((title, took))
    log(f"{title}: {took:.2f} s")


SCREENS = os.environ.get("ELVARIN_E2E_SCREENS", "")


def screen(name):
    """The screen as it is now, for docs/screens (when a folder was given)."""
    if not SCREENS:
        return
    time.sleep(0.8)  # the last repaint lands
    save_screen(os.path.join(SCREENS, f"{name}.png"))


def data_files(root=None):
    root = root or os.environ["XDG_DATA_HOME"]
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
TRAY_RECORD = os.path.join(SCRATCH, "tray-items")
EXPORTS = os.path.join(SCRATCH, "exports")
SAID = "We agreed to ship the release on Friday."


def tray_quit(tray_record=TRAY_RECORD, bus_address=None):
    """Quit Elvarin from the notification-area menu, as a panel sends it
    (on the driver's session bus, or on the bus at `bus_address`)."""
    with open(tray_record) as record:
        service, path = record.read().split("\n")[-2].split()
    if bus_address:
        bus = Gio.DBusConnection.new_for_address_sync(
            bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    else:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(object_path, interface, method, arguments, reply=None):
        return bus.call_sync(service, object_path, interface, method, arguments,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)

    menu = call(path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]
    call(menu, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)))
    _, layout = call(menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                     "(u(ia{sv}av))").unpack()

    def find(node):
        identity, properties, children = node
        if properties.get("label", "").replace("_", "") == "Quit Elvarin":
            return identity
        for child in children:
            found = find(child)
            if found is not None:
                return found
        return None

    identity = find(layout)
    if identity is None:
        raise Failure("the tray menu has no \"Quit Elvarin\"")
    call(menu, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (identity, "clicked", GLib.Variant("i", 0), int(time.time()))))


def begin_recording(program):
    program.press("Take Notes", "check box")
    program.press("Start transcribing")
    program.one("Stop transcribing", "push button", timeout=30)


def record(program, shots=True):
    """Records 20 s from the Take Notes page; `shots` takes its screen."""
    begin_recording(program)
    started = time.monotonic()
    # The activity pill names itself "Listening" while captions arrive.
    wait_for('live captions showing "Listening"', lambda: find_all(program.app, "Listening"), timeout=20)
    listening = time.monotonic() - started
    TIMES.append(("live captions Listening", listening))
    log(f"live captions Listening: {listening:.2f} s")
    if shots:
        screen("recording-light")
    time.sleep(max(0.0, 20 - (time.monotonic() - started)))
    program.press("Stop transcribing")


def wait_for_meeting(program, timeout=180):
    # The steps run, then the finished meeting opens; a failure shows
    # its details on the error card.
    def settled():
        if find_all(program.app, "Share or export notes and transcript", "push button"):
            return "meeting"
        if find_all(program.app, "Show error details", "push button"):
            return "failed"
        return None

    if wait_for("the processed meeting", settled, timeout=timeout) == "failed":
        program.press("Show error details")
        details = program.one("Processing diagnostics", "text")
        raise Failure(f"processing failed: {program.text_of(details)}")


def processed(program, shots=True):
    """The processed meeting opens; its transcript holds both speakers and
    what was said."""
    wait_for_meeting(program)
    if shots:
        screen("meeting-light")
    program.press("Transcript", "check box")
    for speaker in ("You", "Remote"):
        program.one(f"Rename speaker {speaker}", "push button", timeout=20)
    program.one(SAID, timeout=20)
    if shots:
        screen("transcript-light")


def search(program, shots=True):
    program.press("All Meetings", "check box")
    program.type_into("Search meetings", "Friday")
    # The hit reads as its meeting, then where the word was said.
    wait_for("the search hit", lambda: [n for n in find_all(program.app, None, "list item")
                                        if SAID in (n.description or "")], timeout=30)
    if shots:
        screen("history-light")


def export(program, folder=EXPORTS, chooser_title="Choose a Folder for Word & PDF"):
    """Saves the open meeting (the page the processing opened) as Word and
    PDF into `folder` and reads both. A meeting sealed to the account's key
    is exported on the device, through a chooser of its own title."""
    os.makedirs(folder, exist_ok=True)
    program.press("Share or export notes and transcript")
    program.press("Save Transcript & Notes as Word & PDF")
    chooser = program.one(chooser_title, "dialog", timeout=30)
    field = wait_for("the folder field", lambda: find_all(chooser, None, "text"), timeout=10)[0]
    field.queryEditableText().setTextContents(folder)
    for node in find_all(chooser, None, "push button"):
        if node.name.replace("&", "") == "Choose":
            node.queryAction().doAction(0)
            break
    else:
        raise Failure("the folder chooser has no Choose button")
    wait_for("the two files", lambda: sorted(os.path.splitext(n)[1] for n in os.listdir(folder)) == [".docx", ".pdf"],
             timeout=60)
    program.press("Done")
    names = sorted(os.listdir(folder))
    pdf = [n for n in names if n.endswith(".pdf")]
    word = [n for n in names if n.endswith(".docx")]
    if not pdf or not word:
        raise Failure(f"the folder holds {names}")
    text = subprocess.run(["pdftotext", os.path.join(folder, pdf[0]), "-"], check=True,
                          capture_output=True, text=True).stdout
    if "Friday" not in text:
        raise Failure(f"the PDF's text lacks the transcript: {text!r}")
    with zipfile.ZipFile(os.path.join(folder, word[0])) as package:
        document = package.read("word/document.xml")
    subprocess.run(["xmllint", "--noout", "-"], input=document, check=True)
    if b"Friday" not in document:
        raise Failure("the Word document lacks the transcript")


BUSY_AT_SIGN_OUT = "Finish Current Work before Signing Out"


def sign_out_of(program, email):
    """Signs out from Settings. A periodic sync pass may be running at that
    moment: the program then asks to finish current work first, and the
    sign-out is asked again, as a person would, within a bound. Any other
    box the sign-out shows is a failure."""
    program.press("Settings", "check box")
    until = time.monotonic() + 90

    def outcome():
        for node in find_all(program.app, None, "alert") + find_all(program.app, None, "dialog"):
            return ("box", node)
        if find_all(program.app, "Signed out", "label") and not find_all(program.app, email, "label"):
            return ("done", None)
        return None

    while True:
        program.press("Sign Out")
        kind, box = wait_for("sign-out's outcome", outcome, timeout=60)
        if kind == "done":
            return
        words = " ".join(n.name for n in walk(box) if n.name)
        if not words.startswith(BUSY_AT_SIGN_OUT) or time.monotonic() > until:
            raise Failure(f"sign-out reported: {words}")
        ok = [n for n in walk(box) if n.name == "OK" and n.getRoleName() == "push button"]
        if not ok:
            raise Failure(f"sign-out's box offers no OK: {words}")
        action = ok[0].queryAction()
        names = [action.getName(index).lower() for index in range(action.nActions)]
        action.doAction(names.index("press") if "press" in names else 0)
        wait_for(
            "the busy box to go",
            lambda: not find_all(program.app, None, "alert") + find_all(program.app, None, "dialog"),
            timeout=10,
        )
        log("sign-out waits for the work in progress to finish")
        time.sleep(3)


def main():
    global PROGRAM
    program = Program()
    PROGRAM = program

    def start():
        # An earlier run's sign-out was cut off before its clean-up ended:
        # the program starts on the Access page, whose remedy finishes it.
        config_path = os.path.join(os.environ["XDG_CONFIG_HOME"], "Elvarin", "config.json")
        with open(config_path) as source:
            config = json.load(source)
        config["cache_cleanup_pending"] = True
        with open(config_path, "w") as target:
            json.dump(config, target)
        program.start()
        program.one("Finish Secure Local Cleanup", timeout=60)
        program.one("Sign Out and Erase Local Cache", "push button")
        program.press("Retry Local Cleanup")
        program.gone("Finish Secure Local Cleanup", timeout=60)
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

    def rename():
        program.press("Rename speaker Remote")
        field = program.one("Who is Remote?", "text")
        field.queryEditableText().setTextContents("Grace")
        program.press("OK")
        program.one("Renamed everywhere", timeout=30)
        program.one("Rename speaker Grace", "push button", timeout=30)
        program.gone("Rename speaker Remote", "push button", timeout=10)

    def ask(theme="light"):
        program.press("All Meetings", "check box")
        program.press("Ask questions across all meetings")
        program.type_into("Ask a Question", "When do we ship the release?")
        program.press("Send")
        conversation = program.one("Conversation")
        wait_for("the cited answer", lambda: "Friday" in program.text_of(conversation), timeout=60)
        screen(f"ask-{theme}")
        # The citation is a link: focus the answer, Tab to the link, Enter.
        conversation.queryComponent().grabFocus()
        key(TAB)
        key(RETURN)
        program.gone("Conversation", timeout=20)
        wait_for_meeting(program, timeout=30)

    def pages(theme):
        for entry, name in (("Create Note Style", "note-style"), ("Settings", "settings"),
                            ("All Meetings", "history-list"), ("Take Notes", "record")):
            program.press(entry, "check box")
            screen(f"{name}-{theme}")

    def dark_theme():
        pages("light")
        program.press("Settings", "check box")
        program.choose("Theme", "Dark")
        pages("dark")
        # The meeting, its transcript and Ask in the dark scheme too.
        ask("dark")
        screen("meeting-dark")
        program.press("Transcript", "check box")
        program.one(SAID, timeout=20)
        screen("transcript-dark")

    def idle_cpu():
        program.press("All Meetings", "check box")
        time.sleep(2)  # the page settles

        def cpu_seconds():
            with open(f"/proc/{program.process.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before, started = cpu_seconds(), time.monotonic()
        time.sleep(60)
        share = (cpu_seconds() - before) / (time.monotonic() - started)
        log(f"idle CPU on All Meetings over 60 s: {share * 100:.2f} % of one core")

    def sign_out():
        sign_out_of(program, EMAIL)
        left = [name for name in data_files() if "meetings" in name or name.endswith(".db")]
        if left:
            raise Failure(f"account data left on disk after sign-out: {left}")

    def kill_and_recover():
        sign_in()
        begin_recording(program)
        time.sleep(10)
        program.kill()
        program.start()
        program.one("Recover Interrupted Transcription", timeout=60)
        screen("recovery-dark")
        program.press("Recover Now")
        wait_for_meeting(program)

    def quit_program():
        tray_quit()
        try:
            status = program.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 60 s of Quit Elvarin")
        if status != 0:
            raise Failure(f"the program ended with status {status}")
        # Nothing of it is left running.
        left = still_running()
        if left:
            raise Failure(f"processes of the program still run: {left}")

    step("start after an interrupted clean-up", start)
    step("sign in", sign_in)
    step("record 20 s", lambda: record(program))
    step("processing", lambda: processed(program))
    step("rename a speaker", rename)
    step("export Word and PDF", lambda: export(program))
    step("search", lambda: search(program))
    step("ask", ask)
    step("pages and dark theme", dark_theme)
    step("idle on All Meetings", idle_cpu)
    step("sign out", sign_out)
    step("kill and recover", kill_and_recover)
    step("quit from the tray", quit_program)
    log("times: " + ", ".join(f"{title} {took:.1f} s" for title, took in TIMES))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        log(f"FAILED: {failure}")
        failure_shot = os.environ.get("ELVARIN_E2E_FAILURE_SHOT")
        if failure_shot:
            save_screen(failure_shot)
        if PROGRAM is not None and PROGRAM.process is not None:
            log(f"the program's status: {PROGRAM.process.poll()}")
        if PROGRAM is not None and PROGRAM.app is not None:
            log("on screen:")
            dump(PROGRAM.app)
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                other = desktop.getChildAtIndex(index)
                if other is not None:
                    log(f"on the bus: {other.name!r} with {other.childCount} windows")
        sys.exit(1)
