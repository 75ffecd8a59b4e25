#!/usr/bin/env python3
"""Prints Google Benchmark's JSON results as a Markdown table, each CPU time
also as a multiple of the floor's (the same frame size written with one fwrite
and one flush) from the same run, so the figures read alike on any machine."""
import json
import sys


def main(path):
    with open(path, encoding="utf-8") as file:
        results = json.load(file)["benchmarks"]
    floors = {}
    rows = []
    for result in results:
        if result.get("run_type") != "iteration":
            continue
        name, _, size = result["name"].partition("/")
        size = size.replace("columns:", "").replace("/rows:", "x")
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[result["time_unit"]]
        cpu_us = result["cpu_time"] * scale
        if name == "floor":
            floors[size] = cpu_us
        rows.append((name, size, cpu_us))
    print("| benchmark | size | CPU per call | x floor |")
    print("|---|---|---:|---:|")
    for name, size, cpu_us in rows:
        ratio = f"{cpu_us / floors[size]:.2f}" if size in floors else ""
        print(f"| {name} | {size} | {cpu_us:.2f} us | {ratio} |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: ratios.py BENCHMARK_JSON")
    main(sys.argv[1])
