#!/usr/bin/python3
# The line's web view in headless Chromium against a real store: every page
# with its data in both languages, a unit's progress moving live from its
# station's write and from a real station flashing a paced unit, the
# search, hostile texts from a station shown as text, and the page back
# after the server restarts. Runs beside a throwaway
# cluster (throwaway_cluster line_view_test.py); PELLOR_LINE, PELLOR_FLASH
# and PELLOR_ANTENNA name the programs.
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import line_view  # noqa: E402
from line_view import attempt_sql, live_row_sql, wait_for  # noqa: E402

from selenium.common.exceptions import NoAlertPresentException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

LINE = os.environ.get("PELLOR_LINE", "pellor-line")
FLASH = os.environ.get("PELLOR_FLASH", "pellor-flash")
ANTENNA = os.environ.get("PELLOR_ANTENNA", "pellor-antenna")

# What a unit's label or an error's words might hold when a station is
# careless or hostile.
HOSTILE_UNIT = '<script>alert("unit")</script>'
HOSTILE_LIVE_UNIT = '"><img src=x onerror=alert(1)>'
HOSTILE_CAUSE = '<b onmouseover=alert(3)>no_response</b>'
HOSTILE_CAUSE_TEXT = '</td><img src=x onerror="alert(2)"><td>'

PAGES = ["/line", "/yield", "/throughput", "/unit?q=SN-1002", "/releases"]

# A station's write shows on the page within this (the promise).
LIVE_LIMIT_MS = 1000


def setUpModule():
    global store, server, browser, SEEDED_DAY
    store = line_view.LineStore(LINE)
    store.init()
    for login, role in [("station-1", "pellor_station"), ("station-2", "pellor_station"),
                        ("viewer", "pellor_viewer"), ("engineer-a", "pellor_release_manager"),
                        ("engineer-b", "pellor_release_manager")]:
        store.create_login(login, role)
    add_release()
    seed()
    # The Yield page shows one day: the day station-2's unit was flashed,
    # whenever the test runs.
    SEEDED_DAY = day_of("SN-1002")
    server = line_view.ViewServer(LINE, store.conninfo("viewer"))
    browser = line_view.chromium("en-US")


def tearDownModule():
    browser.quit()
    server.stop()


def add_release():
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "K25hostfrimwareV2.40.bin")
        with open(image, "wb") as file:
            file.write(os.urandom(4096))
        for login, args in [("engineer-a", ["add", "--product", "K25 MainBoard", "--version", "2.40", image]),
                            ("engineer-b", ["approve", "1"])]:
            subprocess.run([LINE, "release", "--store", store.conninfo(login)] + args, check=True,
                                     capture_output=True)


def seed():
    """Each station's attempts of the last hours, as the station itself adds
    them: a unit that failed and passed on its retry, a hostile one."""
    store.sql_as("station-1", ";".join([
        attempt_sql("station-1", "SN-1001", "now() - interval '3 h'", release="1", port="COM1"),
        attempt_sql("station-1", HOSTILE_UNIT, "now() - interval '2 h'", result="failed", cause=HOSTILE_CAUSE,
                    cause_text=HOSTILE_CAUSE_TEXT, port="COM2"),
    ]))
    store.sql_as("station-2", ";".join([
        attempt_sql("station-2", "SN-1002", "now() - interval '90 min'", result="failed", cause="link_lost",
                    cause_text="The line was lost.", usb_identity="0403:6001 ADAPTER-7"),
        attempt_sql("station-2", "SN-1002", "now() - interval '80 min'", release="1",
                    usb_identity="0403:6001 ADAPTER-7"),
    ]))


def day_of(unit_id):
    """The UTC day a unit was last flashed on."""
    return store.owner_sql("SELECT to_char(max(started_at) AT TIME ZONE 'UTC', 'YYYY-MM-DD') FROM attempts "
                           f"WHERE unit_id = {line_view.sql_text(unit_id)}")[0]


def next_day(day):
    return (datetime.date.fromisoformat(day) + datetime.timedelta(days=1)).isoformat()


def open_page(path, driver=None):
    driver = driver or browser
    driver.get(server.url + path)
    return driver


def attribute(selector, name):
    """An attribute of the first element the selector finds, in one step:
    the page may replace the element at any moment."""
    return browser.execute_script(
        "const found = document.querySelector(arguments[0]); return found && found.getAttribute(arguments[1]);",
        selector, name)


def text_of(selector):
    """The text of every element the selector finds, in one step."""
    return browser.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent).join('\\n');", selector)


def count(selector, driver=None):
    return len((driver or browser).find_elements(By.CSS_SELECTOR, selector))


def unit_row(station, port):
    return f'section.station[data-station="{station}"] tr.unit[data-port="{port}"]'


class Pages(unittest.TestCase):
    def test_each_page_shows_the_store_in_both_languages(self):
        chinese = line_view.chromium("zh-CN")
        try:
            for language, driver in [("en-US", browser), ("zh-CN", chinese)]:
                # What each page must show of the seeded store.
                expected = {
                    "/line": ['section.station[data-station="station-1"] table.last-results tr.attempt',
                              'section.station[data-station="station-2"] tr.attempt[data-result="failed"]'],
                    "/yield?day=" + SEEDED_DAY: ["table.yield-by-station", "table.yield-by-product", "svg.pareto"],
                    "/throughput": ["svg.throughput"],
                    "/unit?q=SN-1002": ["form.unit-search input[name=q]", "table.attempts tr.attempt"],
                    "/releases": ['table.releases tr.release[data-state="approved"]'],
                }
                for path in expected:
                    with self.subTest(language=language, page=path):
                        open_page(path, driver)
                        self.assertEqual(driver.find_element(By.TAG_NAME, "html").get_attribute("lang"), language)
                        self.assertGreaterEqual(count("nav.pages a", driver), len(PAGES))
                        for selector in expected[path]:
                            self.assertGreater(count(selector, driver), 0, selector)
                        found = line_view.probe(driver)
                        self.assertEqual(found["refused"], [], "the page broke its own policy")
                        self.assertEqual(found["alerts"], [])
                for path, shown in [("/yield?day=" + SEEDED_DAY, ["station-2", "K25 MainBoard"]),
                                    ("/unit?q=SN-1002", ["SN-1002"]),
                                    ("/releases", ["engineer-a", "engineer-b", "2.40"])]:
                    open_page(path, driver)
                    for text in shown:
                        self.assertIn(text, driver.find_element(By.TAG_NAME, "body").text, path)
                open_page("/unit?q=SN-1002", driver)
                self.assertEqual(count("table.attempts tr.attempt", driver), 2)
            # The two languages word the same page differently.
            open_page("/yield", chinese)
            open_page("/yield", browser)
            self.assertNotEqual(chinese.find_element(By.TAG_NAME, "nav").text,
                                browser.find_element(By.TAG_NAME, "nav").text)
        finally:
            chinese.quit()

    def test_times_show_in_the_browsers_zone_and_the_pages_language(self):
        # A browser in Shanghai on the Chinese pages: an attempt's time in its
        # own zone, written the Chinese way; the Yield page's period, whose
        # figures are counted in UTC days, stays in UTC.
        chinese = line_view.chromium("zh-CN")
        try:
            chinese.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "Asia/Shanghai"})
            open_page("/unit?q=SN-1002", chinese)
            iso, shown = chinese.execute_script(
                "const t = document.querySelector('table.attempts time');"
                "return [t.getAttribute('datetime'), t.textContent];")
            moment = datetime.datetime.fromisoformat(iso.replace("Z", "+00:00"))
            there = moment.astimezone(datetime.timezone(datetime.timedelta(hours=8)))
            self.assertEqual(shown, f"{there.year}/{there.month}/{there.day} {there:%H:%M:%S}")

            open_page("/yield?day=" + SEEDED_DAY, chinese)
            self.assertEqual(chinese.find_element(By.CSS_SELECTOR, "p.period").text,
                             f"{SEEDED_DAY} 00:00:00 UTC – {next_day(SEEDED_DAY)} 00:00:00 UTC")
        finally:
            chinese.quit()

    def test_search_finds_a_unit_by_its_id_or_its_adapter(self):
        for query, rows in [("SN-1002", 2), ("SN-1001", 1), ("0403:6001 ADAPTER-7", 2), ("SN-NOWHERE", 0)]:
            with self.subTest(query=query):
                open_page("/unit")
                field = browser.find_element(By.CSS_SELECTOR, "form.unit-search input[name=q]")
                field.send_keys(query, Keys.ENTER)
                self.assertTrue(wait_for(lambda: "q=" in browser.current_url and browser.execute_script(
                    "return document.readyState === 'complete' && !!document.querySelector('form.unit-search');"),
                    10), "the search did not load its results")
                self.assertEqual(count("table.attempts tr.attempt"), rows, browser.current_url)
                if rows:
                    self.assertIn("2.40", browser.find_element(By.CSS_SELECTOR, "table.attempts").text)

    def test_responses_carry_the_policy_and_no_password(self):
        for path in PAGES + ["/static/view.js", "/api/line"]:
            with self.subTest(page=path):
                status, headers, body = line_view.fetch(server.url + path)
                self.assertEqual(status, 200)
                self.assertIn("script-src 'self'", headers.get("Content-Security-Policy", ""))
                self.assertEqual(headers.get("X-Content-Type-Options"), "nosniff")
                for password in store.passwords.values():
                    self.assertNotIn(password, body)
        for password in store.passwords.values():
            self.assertNotIn(password, "".join(server.log))


class Hostile(unittest.TestCase):
    def assert_inert(self, text):
        """The page shows text where it stands and ran nothing of it."""
        self.assertIn(text, browser.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(count("img"), 0, "an element was injected")
        self.assertFalse(browser.execute_script(
            "return [...document.querySelectorAll('*')].some(e => [...e.attributes].some(a => a.name.startsWith('on')));"),
            "an event handler was injected")
        scripts = browser.execute_script(
            "return [...document.scripts].map(s => s.getAttribute('src') || 'inline');")
        self.assertTrue(all(src.startswith("/static/") for src in scripts), scripts)
        found = line_view.probe(browser)
        self.assertEqual(found["alerts"], [])
        with self.assertRaises(NoAlertPresentException):
            browser.switch_to.alert.text

    def test_hostile_texts_from_the_store_show_as_text(self):
        for path in ["/line", "/unit?q=" + urllib.parse.quote(HOSTILE_UNIT), "/yield?day=" + day_of(HOSTILE_UNIT)]:
            with self.subTest(page=path):
                open_page(path)
                self.assert_inert(HOSTILE_CAUSE)
                self.assertEqual(line_view.probe(browser)["refused"], [])
                if not path.startswith("/yield"):
                    self.assert_inert(HOSTILE_UNIT)
                    titles = browser.execute_script(
                        "return [...document.querySelectorAll('td.cause')].map(cell => cell.title);")
                    self.assertIn(HOSTILE_CAUSE_TEXT, titles)

    def test_hostile_unit_id_arriving_live_shows_as_text(self):
        open_page("/line")
        store.sql_as("station-2", live_row_sql("COM7", 5, 100, unit_id=HOSTILE_LIVE_UNIT))
        try:
            cell = f'{unit_row("station-2", "COM7")} td.unit-id'
            self.assertTrue(wait_for(lambda: count(cell) == 1, 5), "the live row did not arrive")
            self.assertEqual(text_of(cell), HOSTILE_LIVE_UNIT)
            self.assert_inert(HOSTILE_LIVE_UNIT)
        finally:
            store.sql_as("station-2", "DELETE FROM live_units WHERE port = 'COM7'")


class LongAndReversingValues(unittest.TestCase):
    """A value as long as a careless scan makes it wraps within the page; a
    right-to-left override inside one turns nothing around it."""
    LONG_UNIT = "SN-" + "9" * 4997
    REVERSING_UNIT = "SN-\u202eDESREVER"

    def setUp(self):
        store.sql_as("station-2", ";".join([
            attempt_sql("station-2", self.LONG_UNIT, "now() - interval '70 min'", port="COM8"),
            attempt_sql("station-2", self.REVERSING_UNIT, "now() - interval '60 min'", port="COM9"),
        ]))

    def tearDown(self):
        store.owner_sql("DELETE FROM attempts WHERE station = 'station-2' AND port IN ('COM8', 'COM9')")
        store.sql_as("station-2", "DELETE FROM live_units WHERE port = 'COM9'")

    def assert_fits_and_isolates(self, path):
        self.assertLessEqual(browser.execute_script("return document.documentElement.scrollWidth;"),
                             browser.execute_script("return window.innerWidth;"), path)
        loose = browser.execute_script(
            "return [...document.querySelectorAll('main td, main th, main h2, main q')]"
            ".filter(e => getComputedStyle(e).unicodeBidi !== 'isolate').map(e => e.outerHTML.slice(0, 80));")
        self.assertEqual(loose, [], path)

    def test_long_values_wrap_and_every_value_stands_alone(self):
        for path in ["/line", "/unit?q=" + urllib.parse.quote(self.REVERSING_UNIT)]:
            with self.subTest(page=path):
                open_page(path)
                self.assertIn("DESREVER", browser.find_element(By.TAG_NAME, "main").get_attribute("textContent"))
                self.assert_fits_and_isolates(path)
        # Rows the page's script draws, too.
        open_page("/line")
        store.sql_as("station-2", live_row_sql("COM9", 5, 100, unit_id=self.REVERSING_UNIT))
        cell = f'{unit_row("station-2", "COM9")} td.unit-id'
        self.assertTrue(wait_for(lambda: count(cell) == 1, 5), "the live row did not arrive")
        self.assert_fits_and_isolates("/line, live")


class Live(unittest.TestCase):
    def write_and_wait(self, session, port, done, total=400, seconds=5):
        """The station writes its progress; how long until the page showed it (ms)."""
        written = time.time() * 1000
        session.execute(live_row_sql(port, done, total, unit_id="SN-LIVE-" + port))
        shown = wait_for(lambda: line_view.seen_at(browser, "station-1", port, done), seconds)
        self.assertIsNotNone(shown, f"{port} at {done} did not show within {seconds} s")
        return shown - written

    def test_progress_moves_within_a_second_of_the_station_write(self):
        open_page("/line")
        station = store.session("station-1")
        try:
            for done in [0, 40, 41, 200, 400]:
                with self.subTest(blocks_done=done):
                    self.assertLessEqual(self.write_and_wait(station, "COM3", done), LIVE_LIMIT_MS)
            self.assertEqual(attribute(f'{unit_row("station-1", "COM3")} progress.unit-progress', "max"), "400")
            self.assertEqual(attribute(unit_row("station-1", "COM3"), "data-silent"), "false")
            # Another state, then the unit ends: its row goes, its result comes.
            station.execute(live_row_sql("COM3", 400, 400, unit_id="SN-LIVE-COM3", state="upgrading"))
            self.assertTrue(wait_for(lambda: count(f'{unit_row("station-1", "COM3")}[data-state="upgrading"]'), 5))
            results = 'section.station[data-station="station-1"] table.last-results tr.attempt'
            before = count(results)
            station.execute("DELETE FROM live_units WHERE port = 'COM3'")
            station.execute(attempt_sql("station-1", "SN-LIVE-COM3", "now() - interval '40 s'", port="COM3"))
            self.assertTrue(wait_for(lambda: count(unit_row("station-1", "COM3")) == 0, 5), "the row stayed")
            self.assertTrue(wait_for(lambda: count(results) > before, 5), "the result did not arrive")
            self.assertIn("SN-LIVE-COM3", text_of(results))
        finally:
            station.execute("DELETE FROM live_units")
            station.close()

    def test_rows_arriving_live_speak_the_pages_language(self):
        chinese = line_view.chromium("zh-CN")
        station = store.session("station-1")
        row = unit_row("station-1", "COM4")
        results = 'section.station[data-station="station-1"] table.last-results tr.attempt'
        try:
            open_page("/line", chinese)
            station.execute(live_row_sql("COM4", 10, 400, unit_id="SN-ZH-COM4"))
            self.assertTrue(wait_for(lambda: count(row, chinese) == 1, 5), "the unit did not arrive")
            self.assertEqual(chinese.find_element(By.CSS_SELECTOR, f"{row} td.state").text, "下载中")
            station.execute("DELETE FROM live_units WHERE port = 'COM4'")
            station.execute(attempt_sql("station-1", "SN-ZH-COM4", "now()", port="COM4"))
            self.assertTrue(wait_for(lambda: "SN-ZH-COM4" in chinese.find_element(
                By.CSS_SELECTOR, results).text, 5), "the result did not arrive")
            self.assertEqual(chinese.find_element(By.CSS_SELECTOR, f"{results} td.result").text, "成功")
        finally:
            station.execute("DELETE FROM live_units")
            station.close()
            chinese.quit()

    def test_a_station_that_stops_writing_shows_as_silent(self):
        # As if the station had written its row 10 s ago and died: the row
        # is put in place without a trigger, so unannounced and with that
        # time; the view must notice on its own when it passes 15 s.
        store.owner_sql("SET session_replication_role = replica; " + live_row_sql("COM5", 10, 400).replace(
            "VALUES (session_user,", "VALUES ('station-1',") +
            "; UPDATE live_units SET updated_at = now() - interval '10 s' WHERE port = 'COM5'")
        open_page("/line")
        row = unit_row("station-1", "COM5")
        station = store.session("station-1")
        try:
            self.assertEqual(attribute(row, "data-silent"), "false")
            self.assertTrue(wait_for(lambda: count(f'{row}[data-silent="true"]') == 1, 15),
                            "the silent station's unit was not shown as silent")
            self.assertLessEqual(self.write_and_wait(station, "COM5", 20), LIVE_LIMIT_MS)
            self.assertEqual(attribute(row, "data-silent"), "false")
        finally:
            station.execute("DELETE FROM live_units")
            station.close()

    def test_page_recovers_after_the_server_restarts(self):
        global server
        open_page("/line")
        station = store.session("station-1")
        try:
            self.assertLessEqual(self.write_and_wait(station, "COM4", 10), LIVE_LIMIT_MS)
            address = server.host_port
            self.assertEqual(server.stop(), 0, "the server did not end cleanly on SIGTERM")
            # What changed while the server was away comes with the page's
            # reconnection; what changes after, live again.
            station.execute(live_row_sql("COM4", 70, 400, unit_id="SN-LIVE-COM4"))
            server = line_view.ViewServer(LINE, store.conninfo("viewer"), listen=address)
            self.assertEqual(server.host_port, address)
            self.assertTrue(wait_for(lambda: line_view.seen_at(browser, "station-1", "COM4", 70), 20),
                            "the page did not read the state again after the restart")
            self.assertLessEqual(self.write_and_wait(station, "COM4", 90), LIVE_LIMIT_MS)
            self.assertEqual(line_view.probe(browser)["refused"], [])
        finally:
            station.execute("DELETE FROM live_units")
            station.close()


class RealStation(unittest.TestCase):
    def test_a_flashing_unit_moves_on_the_page(self):
        """pellor-flash --report against a paced pellor-antenna: the bar
        moves as the unit loads, a new step shows within a second of the
        station saying so, and the ended unit leaves its result."""
        open_page("/line")
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "K25hostfrimwareV9.99.bin")
            with open(image, "wb") as file:
                file.write(os.urandom(60000))  # 235 blocks, some six seconds at 115200 baud
            antenna = subprocess.Popen([ANTENNA, "--ports-dir", folder, "--com", "1", "--baud", "115200", "--once"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(folder, "COM1")), 10))
                said = {}
                with subprocess.Popen(
                        [FLASH, "--product", "K25 MainBoard", "--port", "COM1", "--unit-id", "SN-REAL-1", "--yes",
                         "--json", "--station", "station-1", "--journal", os.path.join(folder, "journal.sqlite3"),
                         "--report", store.conninfo("station-1"), image],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                        env=dict(os.environ, PELLOR_PORTS_DIR=folder, PELLOR_PORTS_ONLY="1", LANG="C")) as station:
                    for line in station.stdout:
                        said.setdefault(json.loads(line).get("event"), time.time() * 1000)
                    self.assertEqual(station.wait(30), 0, station.stderr.read())
            finally:
                antenna.wait(10)
        values = line_view.values_seen(browser, "station-1", "COM1")
        self.assertGreaterEqual(len(set(values)), 3, f"the bar did not move: {values}")
        self.assertEqual(values, sorted(values))
        shown = line_view.seen_at(browser, "station-1", "COM1", "state=upgrading")
        self.assertIsNotNone(shown, "the upgrade did not show")
        self.assertLessEqual(shown - said["upgrading"], LIVE_LIMIT_MS)
        results = 'section.station[data-station="station-1"] table.last-results'
        self.assertTrue(wait_for(lambda: count(unit_row("station-1", "COM1")) == 0, 10), "the ended unit stayed")
        self.assertTrue(wait_for(lambda: "SN-REAL-1" in text_of(results), 15),
                        "the unit's result did not arrive")


if __name__ == "__main__":
    unittest.main(verbosity=2)
