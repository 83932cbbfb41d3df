#!/usr/bin/env python3
# Turns one scripts/bench-view run into its records: the view's figures
# under their keys in results.json (every other key kept) and its own
# section at the end of RESULTS.md (the rest of the file kept), so that it
# runs alone or inside scripts/bench. A store of another size than one
# million attempts has keys and a section of its own ("view_10m_..."), so
# the sizes stand side by side.
#   bench/write_view_results.py RUNS RESULTS_JSON RESULTS_MD
# RUNS holds "view" (view_bench.py), "flash_view" (flash_bench view) and
# "view_machine" (the run's date and load).
import json
import math
import os
import sys

from run_figures import read_figures

if len(sys.argv) != 4:
    sys.exit("usage: bench/write_view_results.py RUNS RESULTS_JSON RESULTS_MD")
runs, json_path, md_path = sys.argv[1:4]
HEADING = "## The line's web view"


figures = {**read_figures(runs, "view"), **read_figures(runs, "flash_view")}
machine = dict(line.rstrip("\n").split(" ", 1) for line in open(os.path.join(runs, "view_machine")))
attempts = int(figures.get("view_attempts_stored") or 1000000)
stations = int(figures.get("view_stations") or 20)
scale = "" if attempts == 1000000 else (f"{attempts // 1000000}m" if attempts % 1000000 == 0 else str(attempts))
if scale:
    HEADING += f" at {attempts:,} attempts"

# (page, what it shows), in the order the bench loads them.
PAGES = [("line", "Line page"), ("yield", "Yield page, today"), ("yield_shift", "Yield page, a shift"),
         ("throughput", "Throughput page"), ("unit", "Unit page, a unit id"),
         ("unit_adapter", "Unit page, an adapter"), ("releases", "Releases page")]
page_keys = [f"view_{page}_{measure}" for page, _ in PAGES for measure in ("load_ms", "load_max_ms", "response_ms")]
flash_keys = ["view_50_watchers_over_none", "view_server_cpu_percent_none", "view_server_cpu_percent_watched",
              "view_watcher_live_events_fewest"]
kept = ["view_attempts_stored", "view_stations"] + page_keys + [
    "view_event_latency_p50_ms", "view_event_latency_p95_ms", "view_event_latency_max_ms"] + flash_keys


def stored_key(key):
    return key if not scale else key.replace("view_", f"view_{scale}_", 1)


result = {}
if os.path.exists(json_path):
    try:
        result = json.load(open(json_path))
    except ValueError:
        result = {}
for key in kept:
    value = figures.get(key)
    if value is None and key in flash_keys:
        continue
    # A write the page never showed makes a percentile infinite: no figure.
    result[stored_key(key)] = round(value, 6) if isinstance(value, float) and math.isfinite(value) else None
result[stored_key("view_date")] = machine["date"]
result[stored_key("view_load_average_at_start")] = float(machine.get("load", "0").split()[0])
with open(json_path, "w") as out:
    json.dump(result, out, indent=2)
    out.write("\n")


def fmt(key, digits):
    value = figures.get(key)
    return "n/a" if not isinstance(value, float) else f"{value:.{digits}f}"


def verdict(key, test):
    value = figures.get(key)
    if not isinstance(value, float):
        return "n/a"
    return "met" if test(value) else "**missed**"


rows = []
for page, label in PAGES:
    store = f", {attempts:,} attempts from {stations} stations" if page == "line" else ", the same store"
    rows += [(f"{label}{store}: time to the load event (median, ms)", f"view_{page}_load_ms", 0, "<= 300",
              lambda x: x <= 300),
             ("the same, slowest load (ms)", f"view_{page}_load_max_ms", 0, "", None),
             ("the same, the server's response alone (median, ms)", f"view_{page}_response_ms", 0, "", None)]
rows += [
    ("A station's write to the page's DOM, p95 (ms)", "view_event_latency_p95_ms", 0, "<= 1000",
     lambda x: x <= 1000),
    ("the same, p50 (ms)", "view_event_latency_p50_ms", 0, "", None)]
rows += [] if "view_50_watchers_over_none" not in figures else [
    ("8 paced units, 50 event-stream clients watching: slowest unit's efficiency / none watching",
     "view_50_watchers_over_none", 3, ">= 0.995", lambda x: x >= 0.995),
    ("Server CPU while 50 clients watch 8 units (% of a core)", "view_server_cpu_percent_watched", 2, "reported",
     None),
    ("the same with none watching (% of a core)", "view_server_cpu_percent_none", 2, "", None),
    ("Live events the least served client read", "view_watcher_live_events_fewest", 0, "> 0", lambda x: x > 0),
]
table = ["| Measure | Now | Target | |", "|---|---|---|---|"]
for label, key, digits, target, test in rows:
    table.append(f"| {label} | {fmt(key, digits)} | {target} | {verdict(key, test) if test else ''} |")
section = f"""{HEADING}

Made by `scripts/bench-view` on {machine["date"]}; load average {machine.get("load", "?")} when it started.
Headless Chromium on the same machine as the server and the database cluster; `bench/README.md` says how.

""" + "\n".join(table) + "\n"

report = open(md_path).read() if os.path.exists(md_path) else "# Benchmark results\n"
at = report.find("\n" + HEADING + "\n")
if at >= 0:
    after = report.find("\n## ", at + 1)
    report = report[:at] + ("" if after < 0 else report[after:])
report = report.rstrip("\n") + "\n\n" + section
with open(md_path, "w") as out:
    out.write(report)
print(section)
print(f"written to {md_path} and {json_path}", file=sys.stderr)
