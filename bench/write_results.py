#!/usr/bin/env python3
# Turns one scripts/bench run into its records: every figure under a stable
# key in results.json (other benchmarks' keys there are kept) and the table
# in RESULTS.md (its Reliability section is kept), with baseline.json's
# figures beside this run's where it exists.
#   bench/write_results.py RUNS BASELINE_JSON RESULTS_JSON RESULTS_MD
# RUNS holds one file per measurement (a "key value" pair a line, as
# download_bench and flash_bench print them) and "machine", the run's date,
# cores, CPU, kernel, load and whether it was --long.
import json, os, sys

from run_figures import read_figures

if len(sys.argv) != 5:
    sys.exit("usage: bench/write_results.py RUNS BASELINE_JSON RESULTS_JSON RESULTS_MD")
runs, baseline_path, json_path, md_path = sys.argv[1:5]

def read(name):
    return read_figures(runs, name)

machine = dict(line.rstrip("\n").split(" ", 1) for line in open(os.path.join(runs, "machine")))
r = {name: read(name) for name in ["paced", "paced_stand_in", "unpaced", "unpaced_stand_in", "paced_display",
                                   "paced_accessible", "unpaced_display", "unpaced_accessible", "idle",
                                   "big_stand_in", "big", "flash", "flash_line", "upload", "journal"]}

def get(run, key, scale=1.0):
    value = r[run].get(key)
    return None if value is None else value * scale

def ratio(a, b):
    return None if a is None or b in (None, 0) else a / b

def bare_efficiency(run):
    rate, bound = get(run, "bare_exchanges_per_second"), get(run, "line_bound_bytes_per_second")
    return None if rate is None or not bound else rate * 256 / bound

def bytes_per_line(run):
    growth, lines = get(run, "rss_growth_kib"), get(run, "log_lines")
    return None if growth is None or not lines else growth * 1024 / lines

# The window's largest download measures the log's growth per line best:
# 64 MiB with --long, else the unpaced 1 MiB.
log_run = "big" if r["big"] else "unpaced"
intact = [run.get("image_intact") for run in r.values() if "image_intact" in run]

f = {
    "paced_efficiency_window": get("paced", "line_efficiency"),
    "paced_efficiency_stand_in": get("paced_stand_in", "line_efficiency"),
    "paced_efficiency_bare": bare_efficiency("paced"),
    "unpaced_exchanges_per_s_window": get("unpaced", "exchanges_per_second"),
    "unpaced_exchanges_per_s_stand_in": get("unpaced_stand_in", "exchanges_per_second"),
    "unpaced_exchanges_per_s_bare": get("unpaced", "bare_exchanges_per_second"),
    "unpaced_exchanges_per_s_bare_stand_in_run": get("unpaced_stand_in", "bare_exchanges_per_second"),
    "turnaround_p50_ms_window": get("paced", "turnaround_p50_us", 1e-3),
    "turnaround_p50_ms_stand_in": get("paced_stand_in", "turnaround_p50_us", 1e-3),
    "turnaround_p50_ms_bare": get("paced", "bare_turnaround_p50_us", 1e-3),
    "turnaround_p99_ms_window": get("paced", "turnaround_p99_us", 1e-3),
    "turnaround_p99_ms_stand_in": get("paced_stand_in", "turnaround_p99_us", 1e-3),
    "turnaround_p99_ms_bare": get("paced", "bare_turnaround_p99_us", 1e-3),
    "log_bytes_per_line": bytes_per_line(log_run),
    "log_lines_measured": get(log_run, "log_lines"),
    "rss_growth_mib_1mib_window": get("paced", "rss_growth_kib", 1 / 1024),
    "rss_growth_mib_64mib_window": get("big", "rss_growth_kib", 1 / 1024),
    "rss_growth_mib_64mib_stand_in": get("big_stand_in", "rss_growth_kib", 1 / 1024),
    "allocations_per_exchange_window": get("unpaced", "allocations_per_exchange"),
    "allocations_per_exchange_stand_in": get("unpaced_stand_in", "allocations_per_exchange"),
    "cpu_us_per_exchange_window": get("unpaced", "cpu_us_per_exchange"),
    "cpu_us_per_exchange_stand_in": get("unpaced_stand_in", "cpu_us_per_exchange"),
    "idle_cpu_percent": get("idle", "idle_cpu_percent_of_one_core"),
    "idle_wakeups_per_s": get("idle", "idle_context_switches_per_second"),
    "idle_window_paints_per_s": get("idle", "window_paints_per_second"),
    "paced_efficiency_window_display": get("paced_display", "line_efficiency"),
    "paced_efficiency_window_accessible": get("paced_accessible", "line_efficiency"),
    "unpaced_exchanges_per_s_window_display": get("unpaced_display", "exchanges_per_second"),
    "unpaced_exchanges_per_s_window_accessible": get("unpaced_accessible", "exchanges_per_second"),
    "accessibility_was_active": get("paced_accessible", "accessibility_active"),
    "window_paints_per_s_paced": get("paced", "window_paints_per_second"),
    "window_paint_ms_per_s_paced": get("paced", "window_paint_ms_per_second"),
    "window_paints_per_s_unpaced": get("unpaced", "window_paints_per_second"),
    "window_paint_ms_per_s_unpaced": get("unpaced", "window_paint_ms_per_second"),
    "progress_bar_paints_per_s_paced": get("paced", "progress_bar_paints_per_second"),
    "progress_bar_paint_ms_per_s_paced": get("paced", "progress_bar_paint_ms_per_second"),
    "parallel8_slowest_over_single": get("flash", "parallel8_slowest_over_single"),
    "parallel8_cpu_us_per_exchange": get("flash", "parallel8_cpu_us_per_exchange"),
    "report_on_over_off": get("flash_line", "report_on_over_off"),
    "parallel32_slowest_over_single": get("flash_line", "parallel32_slowest_over_single"),
    "parallel32_cpu_us_per_exchange": get("flash_line", "parallel32_cpu_us_per_exchange"),
    "upload_rows_per_s": get("upload", "upload_rows_per_s"),
    "upload_over_copy": get("upload", "upload_over_copy"),
    "journal_bytes_per_attempt": get("journal", "journal_bytes_per_attempt"),
    "journal_open_ms": get("journal", "journal_open_ms"),
    "journal_open_read_ms": get("journal", "journal_open_read_ms"),
    "journal_prune_day_ms": get("journal", "journal_prune_day_ms"),
    "journal_prune_nothing_ms": get("journal", "journal_prune_nothing_ms"),
    "journal_prune_half_ms": get("journal", "journal_prune_half_ms"),
    "images_intact": sum(1 for v in intact if v == 1),
    "images_checked": len(intact),
}
# Painting's allocations, metered apart, against the rest of an exchange.
paint_allocations = get("unpaced", "window_paint_allocations_per_second")
paints = get("unpaced", "window_paints_per_second")
if paint_allocations is not None and f["unpaced_exchanges_per_s_window"] and f["allocations_per_exchange_window"]:
    f["allocations_per_exchange_window_outside_painting"] = \
        f["allocations_per_exchange_window"] - paint_allocations / f["unpaced_exchanges_per_s_window"]
    f["window_paint_allocations_per_s_unpaced"] = paint_allocations
else:
    f["allocations_per_exchange_window_outside_painting"] = None
    f["window_paint_allocations_per_s_unpaced"] = None
f["progress_bar_paint_allocations_per_s_unpaced"] = get("unpaced", "progress_bar_paint_allocations_per_second")
f["paced_window_to_bare"] = ratio(f["paced_efficiency_window"], f["paced_efficiency_bare"])
f["unpaced_window_to_bare"] = ratio(f["unpaced_exchanges_per_s_window"], f["unpaced_exchanges_per_s_bare"])
f["unpaced_stand_in_to_bare"] = ratio(f["unpaced_exchanges_per_s_stand_in"],
                                      f["unpaced_exchanges_per_s_bare_stand_in_run"])
f["turnaround_p50_window_to_bare"] = ratio(f["turnaround_p50_ms_window"], f["turnaround_p50_ms_bare"])
f["paced_accessible_to_display"] = ratio(f["paced_efficiency_window_accessible"],
                                         f["paced_efficiency_window_display"])
f["unpaced_accessible_to_display"] = ratio(f["unpaced_exchanges_per_s_window_accessible"],
                                           f["unpaced_exchanges_per_s_window_display"])

cpu = machine.get("cpu", "unknown CPU")
# Other benchmarks keep their own keys in the same object (flash_bench has
# written its two already in this run).
result = {}
if os.path.exists(json_path):
    try:
        existing = json.load(open(json_path))
        if isinstance(existing, dict):
            result = existing
    except ValueError:
        pass
result.update({"date": machine["date"],
               "machine": f'{machine["cores"]} cores, {cpu}, {machine["kernel"]}',
               "load_average_at_start": float(machine["load"].split()[0])})
result.update({k: (None if v is None else round(v, 6)) for k, v in f.items()})
with open(json_path, "w") as out:
    json.dump(result, out, indent=2)
    out.write("\n")

before = json.load(open(baseline_path)) if os.path.exists(baseline_path) else None

def fmt(value, digits):
    return "n/a" if value is None else f"{value:.{digits}f}"

def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "**missed**")

def check(value, test):
    return None if value is None else test(value)

# Each row: measure, key, digits, target text, test on this run's figures.
rows = [
    ("Line efficiency, 1 MiB at 115200 baud, window", "paced_efficiency_window", 3,
     ">= 0.99 x bare and >= stand-in",
     lambda: check(f["paced_window_to_bare"], lambda x: x >= 0.99 and
                   f["paced_efficiency_window"] >= (f["paced_efficiency_stand_in"] or 0))),
    ("the same, stand-in without widgets", "paced_efficiency_stand_in", 3, "", None),
    ("the same, bare loop on the same line", "paced_efficiency_bare", 3, "", None),
    ("window / bare loop", "paced_window_to_bare", 3, ">= 0.99", None),
    ("Exchanges per second, 1 MiB unpaced, window", "unpaced_exchanges_per_s_window", 0,
     ">= 0.5 x bare", lambda: check(f["unpaced_window_to_bare"], lambda x: x >= 0.5)),
    ("the same, stand-in", "unpaced_exchanges_per_s_stand_in", 0, "", None),
    ("the same, bare loop", "unpaced_exchanges_per_s_bare", 0, "", None),
    ("window / bare loop", "unpaced_window_to_bare", 2, ">= 0.5", None),
    ("Turnaround p50 at 115200 baud, window (ms)", "turnaround_p50_ms_window", 2, "<= 2 x bare",
     lambda: check(f["turnaround_p50_window_to_bare"], lambda x: x <= 2)),
    ("the same, stand-in", "turnaround_p50_ms_stand_in", 2, "", None),
    ("the same, bare loop", "turnaround_p50_ms_bare", 2, "", None),
    ("Turnaround p99, window (ms)", "turnaround_p99_ms_window", 2, "reported", None),
    ("the same, stand-in", "turnaround_p99_ms_stand_in", 2, "", None),
    ("the same, bare loop", "turnaround_p99_ms_bare", 2, "", None),
    (f"Log growth per line (RSS, {'64' if log_run == 'big' else '1'} MiB through the window, bytes)",
     "log_bytes_per_line", 0, "<= 64", lambda: check(f["log_bytes_per_line"], lambda x: x <= 64)),
    ("Peak RSS growth, 64 MiB through the window (MiB)", "rss_growth_mib_64mib_window", 1, "< 24",
     lambda: check(f["rss_growth_mib_64mib_window"], lambda x: x < 24)),
    ("the same, stand-in (MiB)", "rss_growth_mib_64mib_stand_in", 1, "", None),
    ("Heap allocations per exchange, window", "allocations_per_exchange_window", 1, "<= 2",
     lambda: check(f["allocations_per_exchange_window"], lambda x: x <= 2)),
    ("the same, outside painting", "allocations_per_exchange_window_outside_painting", 1, "", None),
    ("the same, stand-in", "allocations_per_exchange_stand_in", 1, "", None),
    ("Allocations a second painting the window, unpaced", "window_paint_allocations_per_s_unpaced", 0,
     "reported", None),
    ("Idle CPU over 10 s, antenna connected (% of a core)", "idle_cpu_percent", 3, "< 0.5",
     lambda: check(f["idle_cpu_percent"], lambda x: x < 0.5)),
    ("Line efficiency on an X display (Xvfb), window", "paced_efficiency_window_display", 3, "", None),
    ("the same with AT-SPI on", "paced_efficiency_window_accessible", 3, ">= 0.97 x without",
     lambda: check(f["paced_accessible_to_display"], lambda x: x >= 0.97 and f["accessibility_was_active"] == 1)),
    ("Exchanges per second unpaced on Xvfb, window", "unpaced_exchanges_per_s_window_display", 0, "", None),
    ("the same with AT-SPI on", "unpaced_exchanges_per_s_window_accessible", 0, "reported", None),
    ("Window repaints per second while idle", "idle_window_paints_per_s", 2, "reported", None),
    ("Progress bar paints per second, paced", "progress_bar_paints_per_s_paced", 1, "reported", None),
    ("Progress bar painting, paced (ms per s)", "progress_bar_paint_ms_per_s_paced", 3, "reported", None),
    ("Window painting, unpaced (ms per s)", "window_paint_ms_per_s_unpaced", 1, "reported", None),
    ("pellor-flash, 8 units at once at 115200 baud: slowest unit's efficiency / one alone",
     "parallel8_slowest_over_single", 3, ">= 0.97",
     lambda: check(f["parallel8_slowest_over_single"], lambda x: x >= 0.97)),
    ("pellor-flash CPU per unit per exchange, 8 units (us)", "parallel8_cpu_us_per_exchange", 0, "", None),
    ("Reporting to the line's database, 8 units: slowest unit's efficiency / without --report",
     "report_on_over_off", 3, ">= 0.995", lambda: check(f["report_on_over_off"], lambda x: x >= 0.995)),
    ("32 units at once with --report: slowest unit's efficiency / one alone",
     "parallel32_slowest_over_single", 3, ">= 0.97",
     lambda: check(f["parallel32_slowest_over_single"], lambda x: x >= 0.97)),
    ("CPU per unit per exchange, 32 units with --report (us)", "parallel32_cpu_us_per_exchange", 0,
     "reported", None),
    ("Draining 100,000 attempts into the line's database (rows per s)", "upload_rows_per_s", 0, "", None),
    ("the same / COPY through psql", "upload_over_copy", 3, ">= 0.5",
     lambda: check(f["upload_over_copy"], lambda x: x >= 0.5)),
    ("Station journal of 1,000,000 attempts: bytes per attempt", "journal_bytes_per_attempt", 0, "reported",
     None),
    ("the same: opening it as a station (ms)", "journal_open_ms", 1, "< 1000",
     lambda: check(f["journal_open_ms"], lambda x: x < 1000)),
    ("the same: opening it to read, as pellor-line journal (ms)", "journal_open_read_ms", 1, "< 1000",
     lambda: check(f["journal_open_read_ms"], lambda x: x < 1000)),
    ("the same: the daily pruning at 400 days kept (ms)", "journal_prune_day_ms", 1, "reported", None),
    ("the same: a pruning with nothing due (ms)", "journal_prune_nothing_ms", 2, "reported", None),
    ("the same: pruning half of it at 200 days kept, the space given back (ms)", "journal_prune_half_ms", 0,
     "reported", None),
    ("Images that arrived byte for byte", "images_intact", 0, "all",
     lambda: f["images_checked"] > 0 and f["images_intact"] == f["images_checked"]),
]

lines = []
if before:
    lines.append("| Measure | Before | Now | Target | |")
    lines.append("|---|---|---|---|---|")
else:
    lines.append("| Measure | Now | Target | |")
    lines.append("|---|---|---|---|")
for label, key, digits, target, test in rows:
    now = fmt(f.get(key), digits)
    if key == "images_intact":
        now = f'{f["images_intact"]} of {f["images_checked"]}'
    mark = verdict(test()) if test else ""
    if before:
        was = before.get(key)
        was = fmt(was, digits) if key != "images_intact" or was is None else \
            f'{before["images_intact"]} of {before.get("images_checked", "?")}'
        lines.append(f"| {label} | {was} | {now} | {target} | {mark} |")
    else:
        lines.append(f"| {label} | {now} | {target} | {mark} |")
table = "\n".join(lines)

wanted = ["UpdateController::OnPortReply", "CPellorDlg::LogLine", "CPellorDlg::RefreshView",
          "CColorListBox::AddColorString", "CColorListBox::paintEvent", "QListWidget::setCurrentRow",
          "QListView::doItemsLayout", "QWidgetRepaintManager::paintAndFlush", "QTextEngine::shapeText",
          "QProgressBar::paintEvent", "SerialPort::MonitorLoop", "SessionPortOwner::CallAndWait",
          "TaskQueue::RunWaiting", "__x64_sys_futex", "__x64_sys_poll"]
profile_lines = []
profile_path = os.path.join(runs, "profile")
if os.path.exists(profile_path):
    seen = {}
    for line in open(profile_path):
        parts = line.split()
        if not parts or not parts[0].endswith("%"):
            continue
        for name in wanted:
            if name not in seen and name in line:
                seen[name] = parts[0]
    profile_lines = [f"    {seen[name]:>7}  {name}" for name in wanted if name in seen]
profile = "\n".join(profile_lines) if profile_lines else "    (perf was not available or gave no samples)"

heading = f'Made by `scripts/bench{" --long" if machine["long"] == "true" else ""}` on {machine["date"]}: ' \
          f'{result["machine"]}; load average {machine["load"]} when it started.'
if before:
    heading += f'\nBefore: {before.get("date", "?")}, {before.get("commit", "an earlier build")}, load average ' \
               f'{before.get("load_average_at_start", "?")} when it started.'
details = (
    f'Per exchange, unpaced, 1 MiB: window {fmt(f["cpu_us_per_exchange_window"], 0)} us of CPU, stand-in '
    f'{fmt(f["cpu_us_per_exchange_stand_in"], 0)} us. '
    f'Window repaints: {fmt(f["window_paints_per_s_paced"], 1)} a second paced '
    f'({fmt(f["window_paint_ms_per_s_paced"], 2)} ms a second), {fmt(f["window_paints_per_s_unpaced"], 1)} '
    f'unpaced ({fmt(f["window_paint_ms_per_s_unpaced"], 1)} ms a second). '
    f'AT-SPI was {"active" if f["accessibility_was_active"] == 1 else "NOT active"} in the accessibility runs.')
report = f"""# Benchmark results

{heading}
Unpaced figures and p99s move with the machine's load. `bench/README.md` says
where the time goes; `bench/results.json` has every figure under its key.

{table}

{details}

Profile of an unpaced download through the window (share of all samples, callees included):

{profile}
"""
# The soak's and the long fuzz run's records are made by other scripts, once:
# they are kept as they stand.
if os.path.exists(md_path):
    kept = open(md_path).read()
    at = kept.find("\n## Reliability")
    if at >= 0:
        report += kept[at:]
print(report)
with open(md_path, "w") as out:
    out.write(report)
print(f"written to {md_path} and {json_path}", file=sys.stderr)
