#!/usr/bin/env python3
"""Checks standard JSON texts that the engine wrote: each OUT/name.json must be read by
Python's json module (which refuses NaN and Infinity here) to the same value as the
input ORIGINAL/name.json: integers of the same value, doubles bit for bit, and an
integer of the original beyond 64 bits as the nearest double. Prints one line per
mismatch and a count; exits 1 on any.

  standard_json_check.py ORIGINAL_DIR OUT_DIR
"""
import json
import math
import os
import struct
import sys


def refuse_constant(name):
    raise ValueError(f"not standard JSON: {name}")


def bits(number):
    return struct.pack("<d", float(number))


INT64 = range(-(2**63), 2**63)


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool) or a is None or b is None:
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        # An integer beyond 64 bits is the nearest double in the engine.
        if isinstance(a, int) and a in INT64:
            return False
        if isinstance(b, int):
            return False
        return bits(a) == bits(b) or (math.isnan(float(a)) and math.isnan(float(b)))
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return False


def read(path):
    with open(path, "rb") as stream:
        return json.loads(stream.read().decode("utf-8"), parse_constant=refuse_constant)


def main():
    original, out = sys.argv[1], sys.argv[2]
    names = sorted(name for name in os.listdir(out) if name.endswith(".json"))
    failed = 0
    for name in names:
        try:
            written = read(os.path.join(out, name))
        except ValueError as error:
            print(f"{name}: not read: {error}")
            failed += 1
            continue
        if not same(read(os.path.join(original, name)), written):
            print(f"{name}: read to another value")
            failed += 1
    print(f"{len(names) - failed} passed, {failed} failed")
    return 1 if failed or not names else 0


if __name__ == "__main__":
    sys.exit(main())
