# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
"""The program's idle CPU: signs in as the development account, opens All
Meetings and reads the process's CPU time from /proc over a window
(ELVARIN_IDLE_SECONDS, 60 by default). ELVARIN_IDLE_PROFILE, when set, is a
command run for that window with {pid} replaced (perf record, say).
Runs inside run_e2e.sh's world: ELVARIN_E2E_DRIVER=scripts/idle_cpu.py."""

import os
import shlex
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from drive import EMAIL, PASSWORD, Failure, Program, log  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    seconds = float(os.environ.get("ELVARIN_IDLE_SECONDS", "60"))
    program = Program()
    program.start()
    program.press("Sign in to Elvarin")
    program.type_into("Email", EMAIL)
    program.type_into("Password", PASSWORD, role="password text")
    program.press("Sign In")
    program.one("Signed in", "label", timeout=60)
    program.press("All Meetings", "check box")
    time.sleep(5)  # the first sync and the page settle
    pid = program.process.pid
    profile = os.environ.get("ELVARIN_IDLE_PROFILE", "")
    profiler = subprocess.Popen(shlex.split(profile.replace("{pid}", str(pid)))) if profile else None
    before, started = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    share = (cpu_seconds(pid) - before) / (time.monotonic() - started)
    log(f"idle CPU on All Meetings over {seconds:.0f} s: {share * 100:.2f} % of one core")
    if profiler is not None:
        profiler.wait(timeout=120)
    program.process.kill()
    program.process.wait(timeout=30)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        log(f"FAILED: {failure}")
        sys.exit(1)
