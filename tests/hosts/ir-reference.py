#!/usr/bin/env python3
"""What the plug-in plays with an impulse-response file, from its render with
cabinet "none" of the same input and the taps it prepared for the file.

With cabinet "none" each output sample is the power stage's speaker voltage
times the output scale of no cabinet (and the level, here 0 dB); with the file
it is the speaker voltage convolved with the taps, times voicing A's output
scale, whose loudness the taps are matched to. So the reference divides the
"none" render by its scale, convolves each side with its taps (a mono file's
on both sides) in double precision through numpy's FFT, and scales the result.

usage: ir-reference.py NONE.f32 TAPS.f32 TAP_CHANNELS SCALE_TAPS SCALE_NONE OUT.f32
The .f32 files are raw 32-bit floats, channels interleaved; NONE and OUT are
stereo.
"""
import sys

import numpy as np


def main():
    none_path, taps_path, tap_channels, scale_taps, scale_none, out_path = sys.argv[1:]
    none = np.fromfile(none_path, dtype="<f4").astype(np.float64).reshape(-1, 2)
    taps = np.fromfile(taps_path, dtype="<f4").astype(np.float64).reshape(-1, int(tap_channels))
    frames, length = none.shape[0], taps.shape[0]
    size = 1 << (frames + length - 1).bit_length()
    out = np.empty_like(none)
    for side in range(2):
        speaker = none[:, side] / float(scale_none)
        h = taps[:, min(side, taps.shape[1] - 1)]
        convolved = np.fft.irfft(np.fft.rfft(speaker, size) * np.fft.rfft(h, size), size)[:frames]
        out[:, side] = convolved * float(scale_taps)
    out.astype("<f4").tofile(out_path)


main()
