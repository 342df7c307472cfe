"""Configures the simulated termb.dll and reads what it saw.

The settings file "termb_sim.ini" and the state file "termb_sim_state.txt" live
beside termb.dll; keys are listed in testing/termb_sim/README.md.

    write_settings(program_folder, card=0)
    write_settings(program_folder, name="李四", read_result=2)
    read_state(program_folder)["last_voice"]
"""
import os

import sim_files

SETTINGS_FILE = "termb_sim.ini"
STATE_FILE = "termb_sim_state.txt"


def write_settings(folder, **keys):
    """Replaces the settings with keys (all others take their defaults)."""
    sim_files.write_settings(os.path.join(folder, SETTINGS_FILE), keys)


def clear_settings(folder):
    """Back to the built-in reader with its sample card."""
    try:
        os.remove(os.path.join(folder, SETTINGS_FILE))
    except FileNotFoundError:
        pass


def read_state(folder):
    """The simulator's last report as a dict of texts ({} before the first call)."""
    return sim_files.read_state(os.path.join(folder, STATE_FILE))


def fingerprint_data(size=1024):
    """The card fingerprint bytes the simulator serves by default."""
    return bytes((i * 7 + 1 + (i // 512) * 0x55) & 0xFF for i in range(size))
