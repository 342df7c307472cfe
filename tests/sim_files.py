"""The "key=value" files of the simulated DLLs: settings the tests write beside
a DLL, state files a DLL writes there. Used by termb_sim.py and finger_sim.py."""
import os
import time

_last_stamp = {}


def write_settings(path, keys, newer=False):
    """Replaces the settings file at path with keys, one "key=value" line each
    (True and False as 1 and 0). newer: the file gets a later modification
    time than the one written before it, for a DLL that reads its file again
    only when its size or time changed."""
    lines = []
    for key, value in keys.items():
        text = str(int(value)) if isinstance(value, bool) else str(value)
        if "\n" in text or "\r" in text:
            raise ValueError(f"{key}: a value is one line")
        lines.append(f"{key}={text}\n")
    # Written aside and renamed, so the DLL never reads half a file.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.writelines(lines)
    if newer:
        stamp = max(time.time_ns(), _last_stamp.get(path, 0) + 10_000_000)
        os.utime(tmp, ns=(stamp, stamp))
        _last_stamp[path] = stamp
    os.replace(tmp, path)


def read_state(path):
    """A state file as a dict of texts ({} while there is none); lines without
    "=" are left out."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    state = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            state[key] = value
    return state
