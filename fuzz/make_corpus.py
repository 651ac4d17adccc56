#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_module (corpus/*): a few inputs in its byte format that reach
the block's whole life cycle, so that fuzzing starts from there. Run from anywhere."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def raw(x):  # real(): a byte of 192 or more, then the double's eight bytes
    return bytes([200]) + struct.pack('<d', x)


TABLE = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 101.0, 104.0, 111.0, 117.0]


def real(x):
    return bytes([TABLE.index(x)]) if x in TABLE and not (x == 0 and str(x) == '-0.0') else raw(x)


def array(values, rows=None, cols=None, cls=3, imag=None):
    """A double (class 3) array of two dimensions; values in column order."""
    rows = 1 if rows is None else rows
    cols = len(values) if cols is None else cols
    out = bytes([cls, 1, rows, cols, 1 if imag is not None else 0])
    out += b''.join(real(v) for v in values)
    if imag is not None:
        out += b''.join(real(v) for v in imag)
    return out


EMPTY = array([], 0, 0)


def call(code, port=0, arg=0):
    return bytes([0, code - 98, port, arg & 0xff, 0, 0, 0, 0])


def direct_with_record(num, den, ic):  # head 4: one left-hand slot, a host record
    return bytes([4, 4, 3]) + num + den + ic + EMPTY + EMPTY + bytes([1])


def lifecycle(num, den, ic, dims, frame, cx, frames):
    body = direct_with_record(num, den, ic)
    body += call(101)
    body += bytes([2, len(dims) - 1]) + bytes(dims) + bytes([frame + 1, frame + 1])
    body += call(120, 0, cx) + call(121, 0, cx) + call(111)
    body += bytes([3, 0]) + bytes([5]) + real(1.0)
    body += call(117) + call(102)
    for f in frames:
        body += bytes([7]) + b''.join(real(v) for v in f) + call(104)
    return body


SEEDS = {
    'lifecycle-real': lifecycle(array([1.0, 0.5]), array([1.0, -0.5]), EMPTY, [4, 1], 1, 0,
                                [[1.0, 0.0, 0.0, 0.0], [2.0, 1.0, 0.5, -1.0]]),
    'lifecycle-complex': lifecycle(array([1.0, 0.5], imag=[0.0, 1.0]), array([1.0, -0.5]), array([0.5]),
                                   [2, 2], 1, 1, [[1.0] * 8]),
    'lifecycle-tuned': lifecycle(array([1.0, 2.0, 3.0]), array([2.0, 0.5]), array([1.0, -1.0]), [3], 0, 0,
                                 [[1.0, 0.0, 0.5]])
    + bytes([4, 0]) + array([0.5, 0.5, 0.5]) + call(112) + call(118) + call(104) + call(107),
    'standalone': bytes([1, 7]) + EMPTY + EMPTY + EMPTY + bytes([1]) + array([1.0]) + array([1.0, -0.5]) + EMPTY,
    'bad-flag': bytes([0, 4]) + EMPTY + EMPTY + EMPTY + bytes([0]) + array([0.5]),
}

os.makedirs(os.path.join(HERE, 'corpus'), exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, 'corpus', name), 'wb') as f:
        f.write(data)
