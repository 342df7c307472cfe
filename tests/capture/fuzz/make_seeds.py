#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_process_frame: parameter blocks of real-looking
geometries, so the fuzzer starts from frames that reach every pipeline step."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds")
os.makedirs(out, exist_ok=True)

def seed(name, mode, options, crop, coeff, size, levels=(0, 0), tone=(128, 128), pixels=b""):
    words = struct.pack("<4H", *crop) + struct.pack("<8h", *coeff) + struct.pack("<2H", *size)
    body = bytes([mode, options]) + words + struct.pack("<2i", *levels) + struct.pack("<2h", *tone)
    body += pixels or bytes((x * 37 + (x // 640) * 11) % 256 for x in range(1024))
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)

keystone = ((40, 20, 560, 440), (0, 430, 560, 7, 40, 12, 520, 9), (300, 400))
seed("keystone_plain", 0, 0, *keystone)
seed("keystone_enhanced_bmp", 16, 2, *keystone)
seed("keystone_flat_turned", 2 | 16, 3, *keystone, tone=(100, 140))
seed("identity_odd_cut", 0, 0, (0, 0, 257, 361), (0, 361, 257, 0, 0, 0, 257, 0), (257, 361))
seed("small_output", 4, 2, (0, 0, 200, 300), (0, 300, 200, 0, 0, 0, 200, 0), (200, 300))
seed("crop_past_640", 0, 1, (500, 0, 300, 480), (0, 480, 300, 0, 0, 0, 300, 0), (256, 360))
seed("zero_divisor", 0, 2, (0, 0, 640, 480), (5, 480, 5, 0, 600, 0, 600, 0), (300, 400))

# The enhancement alone (mode 32): history, then the image's repeating pattern.
def enhance_seed(name, levels, pattern):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([32]) + struct.pack("<2i", *levels) + bytes(pattern))

enhance_seed("enhance_two_levels", (0, 0), [130, 100, 100])
enhance_seed("enhance_history", (100, 100), [71])
enhance_seed("enhance_ridges", (0, 0), [(x * 29) % 200 + 30 for x in range(700)])
