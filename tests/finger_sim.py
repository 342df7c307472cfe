"""Configures the simulated QVFPCap.dll and ID_Fpr.dll and reads what they saw.

Each DLL reads its settings file beside it again whenever the file changed
and writes its state file there (keys: testing/finger_sim/README.md):

    write_settings(folder, SENSOR, width=300, height=400)
    write_settings(folder, ALGORITHM, score="0.57")
    read_state(folder, ALGORITHM)["calls.FP_ImageMatch"]
"""
import os

import sim_files

SENSOR = ("QVFPCap_sim.ini", "QVFPCap_sim_state.txt")
ALGORITHM = ("ID_Fpr_sim.ini", "ID_Fpr_sim_state.txt")


def write_settings(folder, which, **keys):
    """Replaces the settings of one DLL (keys not given take their defaults).
    Each write gets a later modification time than the one before, so the
    DLL sees the change even when the size stays the same."""
    sim_files.write_settings(os.path.join(folder, which[0]), keys, newer=True)


def read_state(folder, which):
    """The DLL's last report as a dict of texts ({} before its first call)."""
    return sim_files.read_state(os.path.join(folder, which[1]))


def digest(data):
    """The digest the DLLs report of a buffer: 64-bit FNV-1a, 16 hex digits."""
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def rowcol_pixel(row, col):
    """Pixel of the sensor image with pattern=rowcol."""
    return (row * 7 + col * 3 + 1) & 0xFF


def default_feature():
    """The 512-byte feature ID_Fpr hands out without a "feature" setting."""
    return bytes((i * 11 + 5) & 0xFF for i in range(512))
