#!/usr/bin/env python3
"""Writes the seed corpus of the hostile-host fuzz target into fuzz/corpus/.

Each seed is a program in the target's input language (fuzz/HostileHost.cpp):
a rate choice byte (an index into rateChoices, or 255: four raw bytes of a
float follow), then operations, each an op byte followed by its arguments.
Blocks share 256 frames per input (frameBudget), silence ops that can close
the gate 1024 more (gateBudget); a block beyond them is cut.
Rerun after changing that language; libFuzzer grows its own corpus from these.
The folder also holds inputs that `scripts/fuzz-long.sh --merge` added (named
by their hash): after a change of the language, remove those and merge anew.
"""
import os
import struct

RATE = {"nan": 3, "zero": 0, "negative": 2, "inf": 4, "8000": 12, "44100": 15, "48000": 16,
        "96000": 17, "768000": 20, "raw": 255}
VALUE = {"nan": 0, "inf": 2, "-inf": 3, "fmax": 4, "1e30": 6, "denormal": 8, "zero": 10, "half": 12,
         "one": 14, "two": 15, "twelve": 16, "-30": 17, "seven": 18, "1.5": 20, "threshold": 21,
         "above": 23, "quarter": 24, "-100": 27}


def connect_audio(port, buffer, null=False, offset=None):
    how = buffer % 4
    out = [0, port]
    if null:
        how |= 3 << 4
    if offset is not None:
        how |= 3 << 2
    out.append(how)
    if offset is not None:
        out += list(struct.pack("<H", offset))
    return out


# The control rows in port order (plugin/ControlTable.cpp).
CONTROLS = ["level", "cabinet", "spread", "enabled"]


def connect_control(row, null=False):
    return [1, row, 0 if null else 1]


def connect_missing_port(k):
    """Port number k of the target's list of ports that do not exist."""
    return [1, len(CONTROLS) + k, 1]


def control(row, value):
    return [2, row, VALUE[value]]


def fill_tone(buffer, value, step):
    return [3, buffer, 2, VALUE[value], step]


def fill(buffer, kind, value):
    return [3, buffer, kind, VALUE[value]]


def fill_spikes(buffer, value, every):
    return [3, buffer, 4, VALUE[value]] + list(struct.pack("<H", every))


def fill_raw(buffer, samples):
    return [3, buffer, 3, VALUE["zero"]] + list(struct.pack("<16f", *samples))


def run(frames):
    """A block: up to 127 frames in the short form, longer ones in the long form."""
    return [4] + list(struct.pack("<H", frames if frames <= 0x7F else 0x8000 | frames))


def silence(block):
    return [7] + list(struct.pack("<H", block))


ACTIVATE, DEACTIVATE, DEFAULTS, EMPTY = [5], [6], [8], [9]

seeds = {
    "loud-tone-48k": [RATE["48000"]] + fill_tone(0, "half", 20) + fill_tone(1, "one", 7) + run(100)
    + control(0, "twelve") + control(1, "one") + run(60) + control(2, "two") + run(80)
    + control(2, "zero") + run(16) + EMPTY,
    "gate-closes-and-reopens-8k": [RATE["8000"]] + silence(100) + fill_spikes(1, "above", 30) + run(150)
    + connect_audio(2, 0) + connect_audio(3, 1) + fill(0, 7, "zero") + run(50) + fill_spikes(0, "one", 5)
    + run(20),
    "non-finite-input-44k": [RATE["44100"]] + fill_raw(0, [float("nan"), float("inf"), -float("inf"), 1e30,
                                                             3.4e38, -3.4e38, 1e-40, 0.5] * 2)
    + fill(1, 1, "nan") + run(128) + fill_tone(0, "half", 3) + fill_tone(1, "half", 5) + run(128),
    "hostile-controls-96k": [RATE["96000"]] + control(0, "nan") + control(1, "seven") + control(2, "inf")
    + run(50) + control(0, "-inf") + control(1, "nan") + control(2, "-100") + fill(0, 6, "1e30")
    + run(80) + control(0, "fmax") + control(2, "denormal") + control(1, "1.5") + run(80)
    + connect_control(0, null=True) + connect_missing_port(4) + connect_missing_port(2) + run(40),
    "ports-come-and-go-48k": [RATE["48000"]] + fill_tone(0, "half", 11) + run(40)
    + connect_audio(3, 3, null=True) + run(40) + connect_audio(3, 3) + run(40) + DEACTIVATE
    + ACTIVATE + ACTIVATE + connect_audio(0, 1) + connect_audio(2, 1, offset=1000) + run(100)
    + DEFAULTS + DEACTIVATE + run(30),
    # Cabinet switches and the bypass crossfade while a tone plays, one fade
    # interrupted by the other, at a rate where a fade fits the frame budget.
    "cabinet-and-bypass-fades-8k": [RATE["8000"]] + fill_tone(0, "half", 25) + fill_tone(1, "quarter", 9)
    + run(30) + control(1, "one") + run(20) + control(3, "zero") + run(20) + control(1, "zero") + run(60)
    + control(3, "one") + run(10) + control(3, "zero") + run(100),
    "subnormals-768k": [RATE["768000"]] + fill(0, 5, "zero") + fill(1, 5, "zero") + run(150)
    + silence(100),
    "raw-rate": [RATE["raw"]] + list(struct.pack("<f", 22222.5)) + fill_tone(0, "one", 40) + run(200),
    "rate-nan": [RATE["nan"]],
    "rate-zero": [RATE["zero"]],
    "rate-negative": [RATE["negative"]],
    "rate-inf": [RATE["inf"]],
}

# Inputs that once found a fault, rewritten for the present language; the
# plain build's ctest replays them with the corpus. The folder also keeps
# inputs as libFuzzer found them (crash inputs, minimised).
regressions = {
    # The closed gate's pass-through with each output wired over the other
    # channel's input: copying one channel whole before the other overwrote the
    # second channel's input.
    "closed-gate-crossed-buffers": [RATE["8000"]] + silence(100) + connect_audio(2, 1) + connect_audio(3, 0)
    + fill(0, 7, "zero") + fill_spikes(1, "threshold", 3) + run(60) + fill_spikes(0, "one", 40) + run(100),
}

for folder_name, programs in (("corpus", seeds), ("regressions", regressions)):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", folder_name)
    os.makedirs(folder, exist_ok=True)
    for name, program in programs.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(program))
    print(f"{len(programs)} inputs in {os.path.normpath(folder)}")
