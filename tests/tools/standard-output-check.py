#!/usr/bin/env python3
"""The trellis tool's output is standard JSON equal to its input: `trellis fmt` (and
`fmt --indent --sort-keys`) of every conformance y_ file, read with --strict, and of
the three benchmark documents, read by Python's json module, which refuses NaN and
Infinity and raw controls in strings, must equal Python's reading of the input.

  standard-output-check.py PATH-TO-TRELLIS SOURCE-DIRECTORY
"""
import glob
import json
import os
import subprocess
import sys


def refuse_constant(name):
    raise ValueError(f"{name} is not standard JSON")


def read_standard(data):
    return json.loads(data.decode("utf-8"), parse_constant=refuse_constant)


def main():
    cli, root = sys.argv[1], sys.argv[2]
    conformance = sorted(glob.glob(os.path.join(root, "tests/data/conformance/test_parsing/y_*.json")))
    bench = [os.path.join(root, "bench/data", name + ".json") for name in ("canada", "citm_catalog", "twitter")]
    runs = [(path, ["--strict"]) for path in conformance] + [(path, []) for path in bench]
    failures = 0
    for path, read_options in runs:
        with open(path, "rb") as source:
            expected = read_standard(source.read().removeprefix(b"\xef\xbb\xbf"))
        for write_options in ([], ["--indent", "--sort-keys"]):
            args = [cli, "fmt", *read_options, *write_options, path]
            run = subprocess.run(args, capture_output=True)
            try:
                if run.returncode != 0:
                    raise ValueError(f"status {run.returncode}: {run.stderr.decode(errors='replace')}")
                actual = read_standard(run.stdout)
                if actual != expected:
                    raise ValueError("the output reads as a different value")
            except ValueError as error:
                print(f"FAIL: {' '.join(args[1:])}: {error}")
                failures += 1
    print(f"standard output: {len(runs)} documents, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
