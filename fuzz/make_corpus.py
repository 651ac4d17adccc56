#!/usr/bin/env python3
"""Writes the seed corpora: fuzz_module's (corpus/*), a few inputs in its byte format that reach
the block's whole life cycle and a few validation cases ("case:" and the bytes the case draws
from), and fuzz_parsers' (corpus-parsers/*), one text per parser. Run from anywhere."""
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

def case(seed, n=160):  # splitmix64 bytes: a validation case drawn from them
    out, state = b'', seed
    for _ in range(n // 8):
        state = (state + 0x9e3779b97f4a7c15) & (2**64 - 1)
        z = state
        z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & (2**64 - 1)
        z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & (2**64 - 1)
        out += struct.pack('<Q', z ^ (z >> 31))
    return b'case:' + out


for k in range(4):
    SEEDS['case-%d' % k] = case(k + 1)

PARSER_SEEDS = {  # first byte: 0 literal, 1 CSV (delimiter by byte / 4), 2 tuning, 3 value
    'literal': b'\x00[1 0.5; 2-1i 3]',
    'literal-columns': b'\x00[1.2 3.4\n 5.6]',
    'csv': b'\x011, -0.5, 2+3i, nan',
    'csv-semicolon': b'\x05-inf;1e-310;"x"',
    'tuning': b'\x0220:NUM=[1 0.5],DEN=1, -0.5',
    'value': b'\x03-0.5+2e-3i',
}

for folder, seeds in (('corpus', SEEDS), ('corpus-parsers', PARSER_SEEDS)):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(HERE, folder, name), 'wb') as f:
            f.write(data)
