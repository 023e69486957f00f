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


def thread_times(pid):
    """Each live thread's name, run time in ns and context switches; exact,
    where the process's total above comes in clock ticks."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm, open(f"/proc/{pid}/task/{tid}/schedstat") as sched:
                name, fields = comm.read().strip(), sched.read().split()
        except OSError:
            continue  # ended meanwhile
        threads[tid] = (name, int(fields[0]), int(fields[2]))
    return threads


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
    before, threads_before, started = cpu_seconds(pid), thread_times(pid), time.monotonic()
    time.sleep(seconds)
    share = (cpu_seconds(pid) - before) / (time.monotonic() - started)
    threads_after = thread_times(pid)
    log(f"idle CPU on All Meetings over {seconds:.0f} s: {share * 100:.2f} % of one core")
    # What woke it: threads that lived through the window, busiest first
    # (threads that started and ended inside it count only in the total).
    spent = []
    for tid, (name, run_ns, switches) in threads_after.items():
        _, run_before, switches_before = threads_before.get(tid, (name, 0, 0))
        spent.append((run_ns - run_before, switches - switches_before, name, tid))
    for run_ns, switches, name, tid in sorted(spent, reverse=True):
        if switches > 0:
            log(f"  thread {name} ({tid}): {run_ns / 1e6:.2f} ms, {switches} wake-ups")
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
