#!/usr/bin/python3
# Pictures of each page of the line's web view in US English and in
# Simplified Chinese, from a line like the demo's: four stations, a day of
# attempts, two releases and units in progress. Runs beside a throwaway
# cluster, as scripts/screenshots starts it:
#   throwaway_cluster view_screenshots.py PELLOR_LINE FOLDER
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import line_view  # noqa: E402

STATIONS = ["bench-1", "bench-2", "bench-3", "bench-4"]
PAGES = {"line": "/line", "yield": "/yield", "throughput": "/throughput", "unit": "/unit?q={unit}",
         "releases": "/releases"}
LANGUAGES = {"en": "en-US", "zh": "zh-CN"}


def make_line(line, store):
    store.init()
    for station in STATIONS:
        store.create_login(station, "pellor_station")
    for login, role in [("qa", "pellor_viewer"), ("engineer-a", "pellor_release_manager"),
                        ("engineer-b", "pellor_release_manager")]:
        store.create_login(login, role)
    with tempfile.TemporaryDirectory() as folder:
        for version in ["2.30", "2.40", "2.41"]:
            image = os.path.join(folder, f"K25hostfrimwareV{version}.bin")
            with open(image, "wb") as file:
                file.write(os.urandom(65536))
            release(line, store, "engineer-a", ["add", "--product", "K25 MainBoard", "--version", version, image])
    # 2.30 approved and retired, 2.40 approved, 2.41 still a draft.
    release(line, store, "engineer-b", ["approve", "1"])
    release(line, store, "engineer-b", ["approve", "2"])
    release(line, store, "engineer-b", ["retire", "1"])
    store.owner_sql(line_view.seed_attempts_sql(2400, STATIONS, 1, k25_release="2"))


def release(line, store, login, args):
    subprocess.run([line, "release", "--store", store.conninfo(login)] + args, check=True, capture_output=True)


def units_in_progress(store):
    """Each station's live rows, written as the station writes them: the
    station's own product, as the stored attempts have it."""
    for number, station in enumerate(STATIONS):
        rows = []
        for port in range(1, 3 + number % 2):
            done = (97 * (number + 1) * port) % 1024
            state = "downloading" if done else "connecting"
            product = line_view.PRODUCTS[number % len(line_view.PRODUCTS)]
            rows.append(line_view.live_row_sql(f"COM{port}", done, 1024 if done else 0,
                                               unit_id=f"SN2612{number}{port:02d}", state=state, product=product,
                                               release="2" if product == "K25 MainBoard" else None))
        store.sql_as(station, ";".join(rows))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: view_screenshots.py PELLOR_LINE FOLDER")
    line, folder = sys.argv[1:3]
    os.makedirs(folder, exist_ok=True)
    store = line_view.LineStore(line)
    make_line(line, store)
    unit = store.owner_sql("SELECT unit_id FROM attempts GROUP BY unit_id HAVING count(*) > 1 "
                           "ORDER BY max(started_at) DESC LIMIT 1")[0]
    server = line_view.ViewServer(line, store.conninfo("qa"))
    try:
        for short, language in LANGUAGES.items():
            units_in_progress(store)
            browser = line_view.chromium(language)
            try:
                for name, path in PAGES.items():
                    browser.get(server.url + path.format(unit=unit))
                    height = browser.execute_script("return document.documentElement.scrollHeight;")
                    browser.set_window_size(1280, max(600, min(int(height), 2400)))
                    target = os.path.join(folder, f"{name}_{short}.png")
                    browser.save_screenshot(target)
                    print(target)
                    browser.set_window_size(1280, 900)
            finally:
                browser.quit()
    finally:
        for station in STATIONS:
            store.sql_as(station, "DELETE FROM live_units")
        server.stop()


if __name__ == "__main__":
    main()
