#!/usr/bin/env python3
"""Where a build's time went, from Ninja's log: per target, per source folder
and the slowest steps. Durations are wall times of each step as Ninja saw it
(on an idle machine close to its CPU time).

    scripts/build-times.py [build-dir] [--top N]
"""
import argparse
import collections
import os
import re
import sys


def read_log(path):
    # Ninja appends a line per step run; a step run again replaces the old one.
    steps = {}
    with open(path) as log:
        for line in log:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            start, end, output = int(fields[0]), int(fields[1]), fields[3]
            steps[output] = (start, end)
    return steps


def target_and_folder(output):
    match = re.search(r"CMakeFiles/([^/]+)\.dir/(.*)$", output)
    if not match:
        return "(links and other steps)", os.path.dirname(output) or "."
    target, rest = match.group(1), match.group(2)
    if "/juce/modules/" in rest or rest.startswith("usr/"):
        return target, "JUCE"
    if rest.startswith("cmake_pch"):
        return target, "precompiled header"
    return target, os.path.dirname(rest) or "."


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()

    log = os.path.join(args.build, ".ninja_log")
    if not os.path.exists(log):
        sys.exit(f"no {log}: build there with Ninja first")
    steps = read_log(log)
    seconds = {output: (end - start) / 1000.0 for output, (start, end) in steps.items()}

    by_target = collections.Counter()
    by_folder = collections.Counter()
    count = collections.Counter()
    links = 0.0
    for output, duration in seconds.items():
        target, folder = target_and_folder(output)
        by_target[target] += duration
        by_folder[f"{target}: {folder}"] += duration
        count[target] += 1
        if not output.endswith((".o", ".gch", ".pch")) and "CMakeFiles" not in output:
            links += duration

    total = sum(seconds.values())
    print(f"{len(seconds)} steps, {total / 60:.1f} min of step time; "
          f"non-compile steps (links, archives, bundles) {links / 60:.1f} min")
    print("\nBy target:")
    for target, duration in by_target.most_common():
        print(f"  {duration / 60:7.1f} min  {count[target]:4d} steps  {target}")
    print("\nBy folder:")
    for folder, duration in by_folder.most_common(args.top):
        print(f"  {duration / 60:7.1f} min  {folder}")
    print(f"\nSlowest {args.top} steps:")
    for output, duration in sorted(seconds.items(), key=lambda item: -item[1])[:args.top]:
        print(f"  {duration:7.1f} s  {output}")


if __name__ == "__main__":
    main()
