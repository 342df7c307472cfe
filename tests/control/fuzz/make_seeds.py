#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_card_features: card fingerprint texts of the
sizes and shapes the reader SDK hands out, so the fuzzer starts from texts
that reach both features."""
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from termb_sim import fingerprint_data as card  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds")
os.makedirs(out, exist_ok=True)

def seed(name, text):
    with open(os.path.join(out, name), "wb") as f:
        f.write(text)

full = base64.b64encode(card(1024))
seed("two_features", full)
seed("one_feature", base64.b64encode(card(700)))
seed("short", base64.b64encode(card(100)))
seed("mime_lines", base64.encodebytes(card(1024)))
seed("fills_buffer", base64.b64encode(card(1536)))
seed("stray_character", full[:900] + b"!" + full[900:])
seed("trailing_nul", full + b"\0" + full)
