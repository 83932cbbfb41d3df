#!/usr/bin/python3
# The line's web view in headless Chromium against a full store: 1,000,000
# attempts from 20 stations over 30 days, loaded in one generate_series
# statement, then
#   - the Line and Yield pages' time to the load event (median of --loads
#     loads after one to warm up): view_line_load_ms, view_yield_load_ms;
#   - a station's write of its live row to the page's DOM, each of the 20
#     stations writing once a second: view_event_latency_p95_ms.
# Runs beside a throwaway cluster and prints "key value" lines:
#   throwaway_cluster view_bench.py PELLOR_LINE [--attempts N] [--loads N] [--writes N]
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import line_view  # noqa: E402
from line_view import live_row_sql  # noqa: E402

STATIONS = [f"station-{n:02d}" for n in range(1, 21)]


def note(text):
    print(text, file=sys.stderr, flush=True)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def fill(store, attempts):
    store.init()
    for station in STATIONS:
        store.create_login(station, "pellor_station")
    store.create_login("viewer", "pellor_viewer")
    start = time.monotonic()
    store.owner_sql(line_view.seed_attempts_sql(attempts, STATIONS, 30))
    store.owner_sql("ANALYZE attempts")
    note(f"{attempts} attempts stored in {time.monotonic() - start:.0f} s")
    # Two units running on each station, as the page shows them.
    for station in STATIONS:
        store.sql_as(station, ";".join(live_row_sql(f"COM{port}", 100 * port, 1024, unit_id=f"SN-{station}-{port}")
                                       for port in (1, 2)))


def response_times(url, loads):
    """The server's part alone: ms until the whole page has arrived."""
    times = []
    for _ in range(loads):
        start = time.monotonic()
        line_view.fetch(url)
        times.append((time.monotonic() - start) * 1000)
    return times


def load_times(browser, url, loads):
    browser.get(url)
    times = []
    for _ in range(loads):
        browser.get(url)
        times.append(line_view.load_event_ms(browser))
    return times


def event_latencies(store, browser, url, writes):
    """ms from each station's write to the page showing it."""
    browser.get(url)
    sessions = {station: store.session(station) for station in STATIONS}
    sent = []
    try:
        for n in range(writes):
            station = STATIONS[n % len(STATIONS)]
            # Once a second per station, as a station writes at most.
            value = 300 + n
            written = time.time() * 1000
            sessions[station].execute(live_row_sql("COM1", value, 100000, unit_id=f"SN-{station}-1"))
            sent.append((station, value, written))
            time.sleep(max(0.0, written / 1000 + 1 / len(STATIONS) - time.time()))
        time.sleep(2)
        seen = line_view.probe(browser)["seen"]
    finally:
        for session in sessions.values():
            session.close()
    latencies, missing = [], 0
    for station, value, written in sent:
        shown = seen.get(f"{station}\tCOM1\t{value}")
        if shown is None:
            missing += 1
        else:
            latencies.append(shown - written)
    return latencies, missing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("line")
    parser.add_argument("--attempts", type=int, default=1000000)
    parser.add_argument("--loads", type=int, default=15)
    parser.add_argument("--writes", type=int, default=200)
    args = parser.parse_args()

    store = line_view.LineStore(args.line)
    fill(store, args.attempts)
    server = line_view.ViewServer(args.line, store.conninfo("viewer"))
    browser = line_view.chromium("en-US")
    try:
        figures = {"view_attempts_stored": float(store.owner_sql("SELECT count(*) FROM attempts")[0])}
        for page in ["line", "yield"]:
            times = load_times(browser, f"{server.url}/{page}", args.loads)
            note(f"/{page}: load event after {', '.join(f'{t:.0f}' for t in times)} ms")
            figures[f"view_{page}_load_ms"] = statistics.median(times)
            figures[f"view_{page}_load_max_ms"] = max(times)
            figures[f"view_{page}_response_ms"] = statistics.median(response_times(f"{server.url}/{page}", args.loads))
        latencies, missing = event_latencies(store, browser, f"{server.url}/line", args.writes)
        # A write the page never showed counts as the slowest of all.
        latencies += [float("inf")] * missing
        figures["view_event_latency_p50_ms"] = percentile(latencies, 0.50)
        figures["view_event_latency_p95_ms"] = percentile(latencies, 0.95)
        figures["view_event_latency_max_ms"] = max(latencies)
        figures["view_events_missing"] = missing
        figures["view_events_written"] = args.writes
        cpu = server.cpu_seconds()
        figures["view_server_cpu_seconds_bench"] = cpu
    finally:
        browser.quit()
        status = server.stop()
    if status != 0:
        note(f"pellor-line serve ended with status {status}")
    for key, value in figures.items():
        print(f"{key} {value:.6g}")
    return 0 if status == 0 and missing == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
