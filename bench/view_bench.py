#!/usr/bin/python3
# The line's web view in headless Chromium against a full store: by default
# 1,000,000 attempts from 20 stations over 30 days, loaded in one
# generate_series statement (a store that already holds as many attempts,
# as a kept cluster does, is reused), then
#   - every page's time to the load event (median of --loads loads after one
#     to warm up) and the server's answer alone: the Line page, the Yield
#     page for today and for a shift, the Throughput page, the Unit page for
#     a unit id and for an adapter, the Releases page:
#     view_<page>_load_ms, view_<page>_response_ms;
#   - a station's write of its live row to the page's DOM, each station
#     writing once a second: view_event_latency_p95_ms.
# Runs beside a throwaway or kept cluster and prints "key value" lines:
#   throwaway_cluster view_bench.py PELLOR_LINE [--attempts N] [--stations N] [--days N] [--loads N] [--writes N]
import argparse
import os
import statistics
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import line_view  # noqa: E402
from line_view import live_row_sql  # noqa: E402

# The release the K25 MainBoard's attempts name, listed on the Releases page.
RELEASE_VERSION = "2.40"
RELEASE = "K25 MainBoard@" + RELEASE_VERSION


def note(text):
    print(text, file=sys.stderr, flush=True)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def login(store, name, role, kept):
    if not kept:
        return store.create_login(name, role)
    store.passwords[name] = "pw-" + os.urandom(9).hex()
    store.owner_sql(f'ALTER ROLE "{name}" PASSWORD {line_view.sql_text(store.passwords[name])}')


def fill(store, attempts, stations, days):
    """The store seeded; or kept as it is, with the migrations it lacks
    applied, when it already holds as many attempts."""
    kept = store.owner_sql("SELECT to_regclass('attempts') IS NOT NULL")[0] == "t"
    if kept:
        held = int(store.owner_sql("SELECT count(*) FROM attempts")[0])
        if held != attempts:
            raise RuntimeError(f"the kept store holds {held} attempts, not {attempts}: ask for as many, "
                               "or give the bench another folder")
        run = subprocess.run([store.line_program, "db", "migrate", store.owner], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("pellor-line db migrate failed: " + run.stderr)
        note(f"{attempts} attempts kept from before; {run.stdout.strip()}")
    else:
        store.init()
    for station in stations:
        login(store, station, "pellor_station", kept)
    login(store, "viewer", "pellor_viewer", kept)
    if not kept:
        start = time.monotonic()
        store.owner_sql(line_view.seed_attempts_sql(attempts, stations, days, k25_release=RELEASE))
        store.owner_sql(f"""
INSERT INTO releases (product, version, version_text, image, image_name, image_size, image_sha256, state)
VALUES ('K25 MainBoard', 240, {line_view.sql_text(RELEASE_VERSION)}, '\\x01'::bytea, 'K25hostfrimwareV2.40.bin',
        1, encode(sha256('\\x01'::bytea), 'hex'), 'draft')""")
        note(f"{attempts} attempts stored in {time.monotonic() - start:.0f} s")
    # As autovacuum keeps a table that only grows: statistics, and the
    # visibility map that lets an index answer alone. Outside a transaction.
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", store.owner, "-c", "VACUUM ANALYZE attempts"],
                   check=True)
    # Two units running on each station, as the page shows them.
    for station in stations:
        store.sql_as(station, ";".join(live_row_sql(f"COM{port}", 100 * port, 1024, unit_id=f"SN-{station}-{port}")
                                       for port in (1, 2)))


def pages(store):
    """Each page the bench loads, by its figures' name: a unit that failed
    first and passed on its retry, and an adapter the store's newest
    attempt used."""
    unit, adapter = store.owner_sql("""
SELECT unit_id || E'\\t' || by_id FROM attempts WHERE started_at > now() - interval '1 day' AND result = 'failed'
ORDER BY started_at DESC LIMIT 1""")[0].split("\t")
    quote = urllib.parse.quote
    return {"line": "/line", "yield": "/yield", "yield_shift": "/yield?from=06:00&to=14:00",
            "throughput": "/throughput", "unit": f"/unit?q={quote(unit)}", "unit_adapter": f"/unit?q={quote(adapter)}",
            "releases": "/releases"}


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


def event_latencies(store, browser, url, writes, stations):
    """ms from each station's write to the page showing it."""
    browser.get(url)
    sessions = {station: store.session(station) for station in stations}
    sent = []
    try:
        for n in range(writes):
            station = stations[n % len(stations)]
            # Once a second per station, as a station writes at most.
            value = 300 + n
            written = time.time() * 1000
            sessions[station].execute(live_row_sql("COM1", value, 100000, unit_id=f"SN-{station}-1"))
            sent.append((station, value, written))
            time.sleep(max(0.0, written / 1000 + 1 / len(stations) - time.time()))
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
    parser.add_argument("--stations", type=int, default=20)
    parser.add_argument("--days", type=float, default=30)
    parser.add_argument("--loads", type=int, default=15)
    parser.add_argument("--writes", type=int, default=200)
    args = parser.parse_args()

    stations = [f"station-{n:02d}" for n in range(1, args.stations + 1)]
    store = line_view.LineStore(args.line)
    fill(store, args.attempts, stations, args.days)
    server = line_view.ViewServer(args.line, store.conninfo("viewer"))
    browser = line_view.chromium("en-US")
    try:
        figures = {"view_attempts_stored": float(store.owner_sql("SELECT count(*) FROM attempts")[0])}
        figures["view_stations"] = float(len(stations))
        for page, path in pages(store).items():
            times = load_times(browser, server.url + path, args.loads)
            note(f"{path}: load event after {', '.join(f'{t:.0f}' for t in times)} ms")
            figures[f"view_{page}_load_ms"] = statistics.median(times)
            figures[f"view_{page}_load_max_ms"] = max(times)
            figures[f"view_{page}_response_ms"] = statistics.median(response_times(server.url + path, args.loads))
        latencies, missing = event_latencies(store, browser, f"{server.url}/line", args.writes, stations)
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
