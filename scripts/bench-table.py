#!/usr/bin/env python3
"""Prints the README's benchmark tables from one run of tqr_bench.

Usage: bench-table.py RESULT.json [MACHINE-LINE]
RESULT.json is Google Benchmark's JSON output (--benchmark_out_format=json).
Every ratio divides by crc/boost_crc_optimal/256 of the same run, so figures
from runs on different machines or loads can be compared.
"""
import json
import sys

REFERENCE = "crc/boost_crc_optimal/256"

# name in the run -> at most this many times the reference's time
TIME_GOALS = {
    "power_cycle/info100_one_chunk": 0.5,
    "power_cycle/info250_one_chunk": 1.0,
    "power_cycle/info100_byte_by_byte": 14.0,
}
# CRC length -> crc16 at least this many times Boost's speed at that length
CRC_SPEED_GOALS = {8: 1.3, 64: 2.5, 256: 2.5}


def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["cpu_time"] * scale


def fmt_time(t):
    if t >= 1e6:
        return f"{t / 1e6:.3g} ms"
    if t >= 1e3:
        return f"{t / 1e3:.3g} µs"
    return f"{t:.3g} ns"


def fmt_count(v):
    return f"{v:.0f}" if v >= 100 else f"{v:.3g}"


def fmt_rate(b):
    if "bytes_per_second" in b:
        return f"{fmt_count(b['bytes_per_second'] / 1e6)} MB/s"
    if "items_per_second" in b:
        return f"{fmt_count(b['items_per_second'] / 1e6)} M rules/s"
    return "–"


def fmt_allocs(b):
    allocs = b.get("allocs")
    if allocs is None:
        return "–"
    allocs = round(allocs)
    if allocs == 0:
        return "0"
    return f"{allocs} ({round(b.get('alloc_bytes', 0))} B)"


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        run = json.load(f)
    results = {b["name"]: b for b in run["benchmarks"] if b.get("run_type", "iteration") == "iteration"}
    if REFERENCE not in results:
        sys.exit(f"bench-table: {REFERENCE} missing from the run")
    ref = ns(results[REFERENCE])
    ctx = run["context"]

    if len(sys.argv) > 2:
        print(sys.argv[2])
    load = ", ".join(f"{x:.1f}" for x in ctx.get("load_avg", []))
    print(f"Run of {ctx['date']}, {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, "
          f"load average {load}. CPU time per operation; the reference "
          f"`{REFERENCE}` took {fmt_time(ref)}.")
    print()

    impls = ["crc16", "_tivu_modbus_rtu_crc16", "boost_crc_optimal", "bitwise"]
    print("| bytes | `crc16` | `_tivu_modbus_rtu_crc16` | boost `crc_optimal` | bitwise loop "
          "| `crc16` speed ÷ boost | `_tivu_…` speed ÷ boost |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for n in (8, 64, 256):
        row = [results.get(f"crc/{i}/{n}") for i in impls]
        if any(r is None for r in row):
            continue
        cells = [f"{fmt_time(ns(r))} ({fmt_rate(r)})" for r in row]
        boost = ns(row[2])
        print(f"| {n} | " + " | ".join(cells) +
              f" | {boost / ns(row[0]):.2f} | {boost / ns(row[1]):.2f} |")
    print()

    print("| case | time per operation | throughput | allocations per operation | time ÷ reference |")
    print("|---|---:|---:|---:|---:|")
    for name, b in results.items():
        if name.startswith("crc/"):
            continue
        print(f"| `{name}` | {fmt_time(ns(b))} | {fmt_rate(b)} | {fmt_allocs(b)} "
              f"| {ns(b) / ref:.2f} |")
    print()

    print("Goals:")
    for n, goal in CRC_SPEED_GOALS.items():
        a, b = results.get(f"crc/crc16/{n}"), results.get(f"crc/boost_crc_optimal/{n}")
        if a and b:
            got = ns(b) / ns(a)
            print(f"- `crc/crc16/{n}` at least {goal}x Boost's speed: {got:.2f}x, "
                  f"{'met' if got >= goal else 'NOT met'}")
    for name, goal in TIME_GOALS.items():
        if name in results:
            got = ns(results[name]) / ref
            print(f"- `{name}` at most {goal}x the reference: {got:.2f}x, "
                  f"{'met' if got <= goal else 'NOT met'}")
    bu, au = results.get("rules/bool_unchanged"), results.get("rules/analog_unchanged")
    if bu and au:
        got = ns(bu) / ns(au)
        allocs = round(bu.get("allocs", 0))
        print(f"- `rules/bool_unchanged` allocates 0 times and takes at most 1.5x "
              f"`rules/analog_unchanged`: {allocs} allocations, {got:.2f}x, "
              f"{'met' if allocs == 0 and got <= 1.5 else 'NOT met'}")
    reset = results.get("rules/reset/queued:1000/status_levels:0")
    if reset:
        allocs = round(reset.get("allocs", 0))
        print(f"- `rules/reset/queued:1000/status_levels:0` allocates 0 times: {allocs}, "
              f"{'met' if allocs == 0 else 'NOT met'}")


if __name__ == "__main__":
    main()
