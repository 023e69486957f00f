# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
"""Drives a zero-access account through three devices, each its own
program with its own folders, session bus and keyring (run_zero_access.sh),
through the accessibility tree only, as drive.py drives one. What a device
reads aloud for a screen reader user (a pairing code, a comparison code)
comes from that device's speech service. Each step's wall time goes to the
log; any failure ends the run with status 1."""

import ctypes
import ctypes.util
import json
import os
import re
import subprocess
import sys
import time
import urllib.request
import zipfile

import pyatspi

import drive
from drive import Failure, find_all, log, save_screen, screen, step, wait_for

SCRATCH = drive.SCRATCH
EMAIL = "zero.access@example.com"
PASSWORD = "zero access battery staple"
ACCOUNT_ID = "0190b5a8-7b1e-7c3d-9f00-00000000000a"
RETAINED_AT_SIGN_OUT = ("Elvarin.Custody/", "Elvarin.AccountMode/", "Elvarin.RotationFence/")
SAVED = os.path.join(SCRATCH, "saved")
HELD = "Protect your account before transcribing. You can keep reading."
DEVICES = []
# The owner checks the private polkit authority answered, one line each
# ("<action> <pid>"); empty when the run has no authority to offer.
POLKIT = os.environ.get("ELVARIN_E2E_POLKIT", "")
OWNER_ACTION = "com.elvarin.desktop.verify-owner"
SERVER = os.environ["ELVARIN_E2E_SERVER"]
# What was said and what only a reader of the sealed copy could know.
SAID_WORDS = ("agreed", "release", "Friday", "design", "review")
ADVISORY = "Windows Hello isn't set up"


class Device(drive.Program):
    """One device: the program with the environment run_zero_access.sh
    prepared for it."""

    def __init__(self, name):
        self.name = name
        self.root = os.path.join(SCRATCH, f"device-{name}")
        with open(os.path.join(self.root, "env")) as source:
            env = dict(entry.split("=", 1) for entry in source.read().split("\0") if "=" in entry)
        super().__init__(env=env, log=f"app-{name}.log")

    def activate(self):
        """Brings the device's window to the front, as a person turns to it;
        a page that covered itself while inactive uncovers."""
        window_manager(self, "activate")
        wait_for(f"{self.name}'s window active", lambda: [
            n for n in find_all(self.app, None, "frame") if n.getState().contains(pyatspi.STATE_ACTIVE)], timeout=10)
        self.gone("Pairing details hidden", timeout=10)

    def type_keys(self, node, text):
        """Types as a person does, one key after another, into `node`."""
        self.activate()
        node.queryComponent().grabFocus()
        wait_for(f"the focus in {node.name!r}", lambda: node.getState().contains(pyatspi.STATE_FOCUSED), timeout=10)
        pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)

    def spoken(self):
        with open(os.path.join(self.root, "spoken")) as record:
            return record.read().splitlines()

    def read_aloud(self, button):
        """What the device says when `button` asks it to read a code aloud."""
        self.activate()
        before = len(self.spoken())
        self.press(button)
        said = wait_for(f"{self.name} to read aloud", lambda: self.spoken()[before:], timeout=20)
        return said[0]

    def enabled(self, name, role):
        return [node for node in find_all(self.app, name, role) if node.getState().contains(pyatspi.STATE_ENABLED)]

    def sign_in(self):
        self.press("Sign in to Elvarin")
        self.type_into("Email", EMAIL)
        self.type_into("Password", PASSWORD, role="password text")
        self.press("Sign In")
        self.one("Signed in", "label", timeout=60)

    def admitted(self, timeout=60):
        """Writing is open: the record page's Start is enabled and no longer
        says the account must be protected first."""
        wait_for(f"{self.name}'s navigation enabled", lambda: self.enabled("Take Notes", "check box"), timeout=timeout)
        self.press("Take Notes", "check box")

        def open_for_writing():
            for node in self.enabled("Start transcribing", "push button"):
                if HELD not in (node.description or ""):
                    return node
            return None

        wait_for(f"{self.name} admitted", open_for_writing, timeout=timeout)

    def focused_control(self):
        """The control that holds the keyboard focus (a list's current row
        reads as focused whether or not the list has the focus, so rows are
        not counted)."""
        for node in find_all(self.app):
            try:
                if node.getRoleName() != "list item" and node.getState().contains(pyatspi.STATE_FOCUSED):
                    return node
            except Exception:
                continue
        return None

    def tab_to(self, start, target, presses=40):
        """Puts the focus in `start`, then presses Tab, each press seen to
        move the focus before the next, until `target` holds it, as a
        keyboard user walks a window (a list offers no way to be focused
        over the accessibility bus, only by Tab)."""
        self.activate()
        start.queryComponent().grabFocus()
        wait_for(f"the focus in {start.name!r}", lambda: start.getState().contains(pyatspi.STATE_FOCUSED), timeout=10)
        held = start
        for _ in range(presses):
            drive.key(drive.TAB)
            wait_for("the focus to move on", lambda: not held.getState().contains(pyatspi.STATE_FOCUSED), timeout=10)
            if wait_for("the focus to land", lambda: target.getState().contains(pyatspi.STATE_FOCUSED)
                        or self.focused_control(), timeout=10) is True:
                return
            held = self.focused_control() or held
        raise Failure(f"Tab never reached {target.name!r}")

    def open_meeting(self, title):
        """Opens the meeting from All Meetings as a keyboard user does: Tab
        from the search field into the list, whose current row is the first
        meeting, the only one, and Return; then reads what was said in its
        transcript."""
        self.press("All Meetings", "check box")
        self.one(title, "list item", timeout=60)
        meetings = self.one("Meetings", "list")
        self.tab_to(self.one("Search meetings", "text"), meetings)

        # A sync pass that lists the meetings again gives each row a new
        # accessible object, so the row is looked up afresh each time.
        def current_row():
            for node in find_all(meetings, title, "list item"):
                try:
                    if node.getState().contains(pyatspi.STATE_FOCUSED):
                        return True
                except Exception:
                    continue
            return False

        wait_for(f"{title!r} the current row", current_row, timeout=10)
        drive.key(drive.RETURN)
        field = self.one("Meeting title", "text", timeout=60)
        wait_for(f"the meeting {title!r} open", lambda: self.text_of(field) == title, timeout=30)
        self.press("Transcript", "check box")
        self.one(drive.SAID, timeout=60)

    def account_files(self):
        """The account's files left in the device's data folder. A sign-out
        keeps the account's security floors by design: the custody records
        and checkpoints (erased only with the keys, a remote wipe or the
        account's deletion), the content-mode latch that never lowers, the
        rotation fence and the pairing tombstones. None holds a meeting."""
        left = []
        for name in drive.data_files(self.env["XDG_DATA_HOME"]):
            if name.startswith(("keyrings/",) + RETAINED_AT_SIGN_OUT):
                continue
            if ACCOUNT_ID in name or name.endswith(".db") or "meetings" in name:
                left.append(name)
        return left


def phrase_of_text(path):
    words = []
    with open(path, encoding="utf-8") as source:
        for line in source.read().splitlines():
            found = re.fullmatch(r"(\d+)\. (\S+)", line.strip())
            if found:
                words.append((int(found.group(1)), found.group(2)))
    return [word for _, word in sorted(words)]


def phrase_of_word(path):
    with zipfile.ZipFile(path) as package:
        document = package.read("word/document.xml").decode("utf-8")
    words = []
    for paragraph in re.findall(r"<w:p[ >].*?</w:p>", document, re.S):
        text = "".join(re.findall(r"<w:t[^>]*>([^<]*)</w:t>", paragraph)).strip()
        found = re.fullmatch(r"(\d+)[.:] *(\S+)", text)
        if found:
            words.append((int(found.group(1)), found.group(2)))
    return [word for _, word in sorted(words)]


def owner_checks():
    with open(POLKIT) as record:
        return record.read().splitlines()


def asked_owner(device, before):
    """Fails unless the device asked the authority since `before` checks."""
    asked = [line for line in owner_checks()[before:] if line == f"{OWNER_ACTION} {device.process.pid}"]
    if not asked:
        raise Failure(f"device {device.name} asked the polkit authority nothing: {owner_checks()[before:]}")


def service(method, path, token=None, body=None):
    """One call to the service as the program makes it; the answer's text."""
    request = urllib.request.Request(SERVER + path, method=method,
                                     data=None if body is None else json.dumps(body).encode("utf-8"))
    request.add_header("Accept", "application/json")
    if body is not None:
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", f"Bearer {token}")
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.read().decode("utf-8")


def server_copy_sealed(title):
    """Signs in as another session and reads the meeting as the service
    keeps it: its record, transcript and notes are envelopes, and neither
    what was said nor the title shows in the clear."""
    token = json.loads(service("POST", "/v1/auth/login", body={"email": EMAIL, "password": PASSWORD}))["access_token"]
    meetings = [m for m in json.loads(service("GET", "/v1/meetings", token)) if not m.get("deleted_at")]
    if len(meetings) != 1:
        raise Failure(f"the service holds {len(meetings)} meetings")
    meeting = meetings[0]["id"]
    answers = {"the list": service("GET", "/v1/meetings", token)}
    for name, path in (("the meeting", f"/v1/meetings/{meeting}"),
                       ("the transcript", f"/v1/meetings/{meeting}/transcript"),
                       ("the notes", f"/v1/meetings/{meeting}/notes")):
        answers[name] = service("GET", path, token)
    for name in ("the transcript", "the notes"):
        if json.loads(answers[name]).get("representation") != "sealed":
            raise Failure(f"the service keeps {name} unsealed")
    if json.loads(answers["the meeting"]).get("title"):
        raise Failure("the service keeps a title in the clear")
    for name, text in answers.items():
        shown = [word for word in SAID_WORDS + (title,) if word in text]
        if shown:
            raise Failure(f"{name} on the service shows {shown} in the clear")


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


_x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.POINTER(ClientMessage)]
_x11.XIconifyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
CLIENT_MESSAGE = 33
SUBSTRUCTURE_MASKS = (1 << 19) | (1 << 20)


def window_of(device):
    """The X window of the device's main window, by its process id."""
    clients = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=True, capture_output=True,
                             text=True).stdout
    for window in re.findall(r"0x[0-9a-f]+", clients):
        properties = subprocess.run(["xprop", "-id", window, "_NET_WM_PID", "WM_NAME"], capture_output=True,
                                    text=True).stdout
        if f"= {device.process.pid}\n" in properties and '"Elvarin"' in properties:
            return int(window, 16)
    raise Failure(f"no window of device {device.name}")


def window_manager(device, action):
    """Asks the window manager to activate or minimise the device's window,
    as a person's click on its task or title bar button does."""
    window = window_of(device)
    display = _x11.XOpenDisplay(None)
    try:
        if action == "minimise":
            _x11.XIconifyWindow(display, window, 0)
        else:
            message = ClientMessage(type=CLIENT_MESSAGE, send_event=1, window=window, format=32,
                                    message_type=_x11.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0))
            message.data[0] = 2  # from a pager, as a task bar asks
            _x11.XSendEvent(display, _x11.XDefaultRootWindow(display), 0, SUBSTRUCTURE_MASKS, ctypes.byref(message))
        _x11.XFlush(display)
    finally:
        _x11.XCloseDisplay(display)


def main():
    a, b, c = Device("a"), Device("b"), Device("c")
    DEVICES.extend((a, b, c))
    drive.PROGRAM = a
    phrase = []
    meeting = {}

    def first_run_on_a():
        a.start()
        a.sign_in()
        # Held: the notice explains, and Start says why it is off.
        a.one("Account protection", "dialog", timeout=60)
        wait_for("Start held", lambda: [n for n in find_all(a.app, "Start transcribing", "push button")
                                        if HELD in (n.description or "")], timeout=30)
        screen("protection-held")
        a.press("Protect now")
        # The words show one cell each; every cell reads as its number only
        # and shows bullets until its own button is pressed, which the run
        # never does, so the screenshot holds no word.
        for slot in range(1, 13):
            a.one(str(slot), "check box", timeout=60)
        a.one("Save to a file")
        screen("recovery-words")

        os.makedirs(SAVED, exist_ok=True)
        for kind, name in (("Text file (*.txt)", "words.txt"), ("Word document (*.docx)", "words.docx")):
            a.press("Save to a file")
            dialog = a.one("Save recovery words", "dialog", timeout=30)
            types = wait_for("the file types", lambda: find_all(dialog, None, "combo box")[-1:], timeout=10)[0]
            if types.name != kind:
                a.choose_in(types, kind, "Files of type")
            field = wait_for("the file name", lambda: find_all(dialog, "File name:", "text"), timeout=10)[0]
            field.queryEditableText().setTextContents(os.path.join(SAVED, name))
            wait_for("Save", lambda: find_all(dialog, "Save", "push button"), timeout=10)[0].queryAction().doAction(0)
            wait_for(f"{name} saved", lambda: [n for n in find_all(a.app, "Save to a file", "push button")
                                               if n.description == "Saved. Keep the file somewhere safe."]
                     and os.path.exists(os.path.join(SAVED, name)), timeout=30)
            a.gone("Save recovery words", "dialog", timeout=10)
        text, word = phrase_of_text(os.path.join(SAVED, "words.txt")), phrase_of_word(os.path.join(SAVED, "words.docx"))
        if len(text) != 12 or text != word or not all(re.fullmatch(r"[a-z]+", w) for w in text):
            raise Failure(f"the saved files hold {len(text)} and {len(word)} words, alike: {text == word}")
        phrase.extend(text)

        a.press("I've saved my 12 recovery words somewhere safe", "check box")
        wait_for("the confirmation enabled", lambda: a.enabled("I've saved my words", "push button"), timeout=10)
        a.press("I've saved my words")
        a.admitted(timeout=120)

    def meeting_on_a():
        drive.record(a, shots=False)
        drive.processed(a, shots=False)
        title = a.text_of(a.one("Meeting title", "text"))
        if not title.strip():
            raise Failure("the processed meeting has no title")
        meeting["title"] = title
        server_copy_sealed(title)
        drive.export(a, os.path.join(SCRATCH, "exports-a"), "Choose a Folder for the Exported Files")
        drive.search(a, shots=False)

    def restore_on_b():
        b.start()
        b.sign_in()
        b.one("Restore your notes on this device", "label", timeout=60)
        b.press("Use my 12 recovery words")
        field = b.one("Recovery words", "password text", timeout=30)
        b.activate()
        screen("restore-words")
        # A wrong phrase first: the same words backwards.
        b.type_keys(field, " ".join(reversed(phrase)))
        wait_for("Restore enabled", lambda: b.enabled("Restore this device", "push button"), timeout=10)
        b.press("Restore this device")
        b.one("Those words did not work", "label", timeout=60)
        # The field is emptied for the next try.
        wait_for("the field emptied", lambda: not b.enabled("Restore this device", "push button"), timeout=10)
        b.type_keys(field, " ".join(phrase))
        wait_for("Restore enabled", lambda: b.enabled("Restore this device", "push button"), timeout=10)
        b.press("Restore this device")
        b.admitted(timeout=120)
        b.open_meeting(meeting["title"])

    def pair_c():
        c.start()
        c.sign_in()
        c.press("Use another device", timeout=60)
        c.one("Pairing code", "label", timeout=60)
        c.activate()
        screen("pairing-new-device")
        # The code's label reads only as "Pairing code" (it is not text to
        # select or copy); a screen reader user hears the code itself when
        # the device reads it aloud.
        code = c.read_aloud("Read code aloud").replace(" ", "")
        if not re.fullmatch(r"[A-Z0-9]{10}", code):
            raise Failure(f"device C read out no pairing code: {code!r}")

        # A, turned to, finds C waiting and approves from its banner.
        a.activate()
        # The banner's warning (a scroll area, which the bridge reports as a
        # filler) carries the banner's title; its buttons are its siblings.
        banner = a.one("Setting up another device?", "filler", timeout=150)
        screen("pairing-banner")
        approve = []
        for _ in range(3):
            banner = banner.parent
            if banner is None:
                break
            approve = find_all(banner, "Approve a new device", "push button")
            if approve:
                break
        if not approve:
            raise Failure("the pending-pairing banner offers no approval")
        approve[0].queryAction().doAction(0)
        field = a.one("Pairing code", "text", timeout=60)
        a.type_keys(field, code)
        wait_for("Find device enabled", lambda: a.enabled("Find device", "push button"), timeout=10)
        a.press("Find device")
        a.one("Verification code", "label", timeout=90)
        c.one("Verification code", "label", timeout=90)
        on_a = a.read_aloud("Read comparison code aloud")
        on_c = c.read_aloud("Read comparison code aloud")
        if on_a != on_c or len(on_a.split(", ")) != 4:
            raise Failure(f"the comparison codes differ: {on_a!r} on A, {on_c!r} on C")
        a.activate()
        screen("pairing-approver")
        c.activate()
        screen("pairing-new-device-compare")
        c.press("They match")
        a.type_keys(a.one("Type GIVE after comparing both devices", "text"), "GIVE")
        wait_for("Give key enabled", lambda: a.enabled("Give key", "push button"), timeout=10)
        checks = len(owner_checks()) if POLKIT else 0
        a.press("Give key")
        if POLKIT:
            # The presence check is the authority's, which approves: no
            # password is asked.
            def given():
                if find_all(a.app, "Password", "password text"):
                    return "password"
                return "added" if find_all(a.app, "Device added") else None

            if wait_for("the key given", given, timeout=120) == "password":
                raise Failure("device A asked for the password although the polkit authority answers")
            asked_owner(a, checks)
        else:
            # No owner check answers on this desktop (no polkit authority on
            # a system bus), so the program asks for the password instead.
            password = a.one("Password", "password text", timeout=60)
            password.queryEditableText().setTextContents(PASSWORD)
            a.press("Continue")
        # The receipt is confirmed: A's last stage reads complete.
        a.one("Device added", timeout=120)
        wait_for("A's receipt confirmed", lambda: [
            n for n in find_all(a.app, "Step 3 of 3, Finish") if n.description == "Complete"], timeout=60)
        # C paired from its restore screen: the install completes the
        # restore, and C moves on to its pages by itself.
        c.admitted(timeout=120)
        c.open_meeting(meeting["title"])

    def words_again_on_a():
        a.press("Settings", "check box")
        a.press("Recovery words")
        a.one("Show recovery words", "push button", timeout=60)
        a.activate()
        screen("custody-status")
        checks = len(owner_checks()) if POLKIT else 0
        a.press("Show recovery words")

        # The words show with their "Hide words" button. A minimised window
        # shows nothing, so what tells the words covered is that button
        # itself hidden (no longer visible, not only off screen).
        def words_shown(on_screen=True):
            for node in find_all(a.app, "Hide words", "push button", visible=on_screen):
                try:
                    if node.getState().contains(pyatspi.STATE_VISIBLE):
                        return True
                except Exception:
                    continue
            return False

        wait_for("the words shown", words_shown, timeout=60)
        advised = [n for n in find_all(a.app, None, "label") if (n.name or "").startswith(ADVISORY)]
        if POLKIT:
            # The authority verified the owner: the words show plainly.
            asked_owner(a, checks)
            if advised:
                raise Failure("the words show with the no-verification advisory although the owner was verified")
        # Otherwise no authority answers, and the words show with the
        # advisory that says so.
        window_manager(a, "minimise")
        wait_for("the words covered", lambda: not words_shown(on_screen=False), timeout=30)

    def sign_out(device):
        drive.sign_out_of(device, EMAIL)
        try:
            wait_for(f"{device.name}'s account data gone", lambda: not device.account_files(), timeout=30)
        except Failure:
            raise Failure(f"account data left on {device.name}'s disk: {device.account_files()}") from None

    def sign_out_all():
        for device in (a, b, c):
            drive.PROGRAM = device
            device.activate()
            sign_out(device)

    def quit_all():
        for device in (a, b, c):
            drive.tray_quit(os.path.join(device.root, "tray-items"), device.env["DBUS_SESSION_BUS_ADDRESS"])
            try:
                status = device.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                raise Failure(f"device {device.name} did not end within 60 s of Quit Elvarin")
            if status != 0:
                raise Failure(f"device {device.name} ended with status {status}")
        left = drive.still_running()
        if left:
            raise Failure(f"processes of the program still run: {left}")

    step("A signs in, is held, saves its words and is admitted", first_run_on_a)
    step("A records, and the sealed meeting is exported and found", meeting_on_a)
    drive.PROGRAM = b
    step("B restores from A's saved words", restore_on_b)
    drive.PROGRAM = c
    step("C is paired from A", pair_c)
    drive.PROGRAM = a
    step("A shows its words again and covers them", words_again_on_a)
    step("each device signs out", sign_out_all)
    step("each device quits from its tray", quit_all)
    log("times: " + ", ".join(f"{title} {took:.1f} s" for title, took in drive.TIMES))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        log(f"FAILED: {failure}")
        failure_shot = os.environ.get("ELVARIN_E2E_FAILURE_SHOT")
        if failure_shot:
            save_screen(failure_shot)
        # The device that failed first, then the others.
        for device in sorted(DEVICES, key=lambda device: device is not drive.PROGRAM):
            if device.process is not None:
                log(f"device {device.name}'s status: {device.process.poll()}")
            if device.app is not None:
                log(f"on device {device.name}'s screen:")
                drive.dump(device.app)
        sys.exit(1)
