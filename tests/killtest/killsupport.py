"""What the kill tests share: a program run whole under strace and again killed
by strace just as one of its system calls starts, the calls of a trace counted
the way strace's when= counts them, and the files a kill leaves behind.

    import killsupport
    skip = killsupport.strace_unusable()       # a reason to exit 77, or None
    killsupport.traced(args, trace_path, env)  # the whole run, its calls in trace_path
    for name, when, arguments in killsupport.calls(trace_text): ...
    killsupport.killed(args, name, when, env)  # killed as call `when` of `name` starts
"""

import os
import re
import shutil
import subprocess

# One system call of an strace line: its name and what follows the parenthesis.
CALL = re.compile(r"^([a-z0-9_]+)\((.*)")
# A temporary file of ours, as a killed save or move leaves it (hidden, our one form).
TEMP_NAME = re.compile(r"^\..*\.sorvanto-[A-Za-z0-9]{6}\.tmp$")
# The tmpfs every Linux system has: a second file system for moves across.
SHM = "/dev/shm"


def quiet_leaks(env=None):
    """The environment (this process's when none is given) with LeakSanitizer
    off: it cannot work in a traced process; a sanitizer build of the program
    then checks everything else."""
    env = dict(os.environ if env is None else env)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return env


def run(args, env=None, **kw):
    """Runs args to the end, standard output and error captured."""
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=quiet_leaks(env), **kw)


def read(path):
    """The bytes of a file, None when it is missing."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def strace_unusable():
    """Why strace cannot be used here (the test then exits 77), or None."""
    if shutil.which("strace") is None:
        return "strace is needed for the kill test"
    if run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode != 0:
        return "strace cannot trace here (ptrace is not allowed)"
    return None


def traced(args, trace_path, env=None):
    """Runs args whole under strace, every system call listed in trace_path."""
    return run(["strace", "-qq", "-o", trace_path] + list(args), env)


def killed(args, name, when, env=None):
    """Runs args under strace, killed (SIGKILL) just as the when-th call of
    name (1-based, counted from the start of the program) starts."""
    return run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + name,
                "-e", "inject=%s:signal=SIGKILL:when=%d" % (name, when)] + list(args), env)


def calls(trace):
    """(name, index, arguments) of every call line of a trace, index counting
    that name's calls from the start of the program (1-based), as strace's
    when= counts them."""
    counts = {}
    for line in trace.splitlines():
        m = CALL.match(line)
        if not m:
            continue
        name = m.group(1)
        counts[name] = counts.get(name, 0) + 1
        yield name, counts[name], m.group(2)


def second_file_system(base):
    """The tmpfs at /dev/shm when it is writable and another file system than
    the one base lies on; else None."""
    if os.path.isdir(SHM) and os.access(SHM, os.W_OK) and os.stat(SHM).st_dev != os.stat(base).st_dev:
        return SHM
    return None
