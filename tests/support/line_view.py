# The line's web view driven as a supervisor meets it: a store in the
# throwaway cluster (throwaway_cluster hands it over in PELLOR_LINE_OWNER
# and PELLOR_LINE_SOCKET), logins made with their passwords, stations'
# writes through psql as the stations' own logins, `pellor-line serve` as a
# child process and headless Chromium through Selenium. Shared by the
# browser tests, the screenshots and the view's benchmark.
import os
import select
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

# Debian's own, not a chromedriver or browser found first on PATH.
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

PRODUCTS = ["K15", "K25 MainBoard", "K25 DisplayModel", "R35"]


def quoted(value):
    """A value for a libpq key=value connection string."""
    return "'" + str(value).replace("\\", "\\\\").replace("'", "\\'") + "'"


def sql_text(value):
    """A literal for SQL written by the harness itself; None is NULL."""
    return "NULL" if value is None else "'" + str(value).replace("'", "''") + "'"


class LineStore:
    """The line's database in the throwaway cluster and logins on it."""

    def __init__(self, line_program):
        self.line_program = line_program
        self.owner = os.environ["PELLOR_LINE_OWNER"]
        self.socket = os.environ["PELLOR_LINE_SOCKET"]
        self.passwords = {}

    def init(self):
        run = subprocess.run([self.line_program, "db", "init", self.owner], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("pellor-line db init failed: " + run.stderr)

    def conninfo(self, login):
        return f"host={quoted(self.socket)} dbname=pellor user={quoted(login)} " \
               f"password={quoted(self.passwords[login])}"

    def create_login(self, login, role):
        # A made-up password, each login its own; the view must never show one.
        self.passwords[login] = "pw-" + os.urandom(9).hex()
        self.owner_sql(f'CREATE ROLE "{login}" LOGIN PASSWORD {sql_text(self.passwords[login])} IN ROLE {role}')

    def owner_sql(self, sql):
        return psql(self.owner, sql)

    def sql_as(self, login, sql):
        return psql(self.conninfo(login), sql)

    def session(self, login):
        return PsqlSession(self.conninfo(login))


def psql(conninfo, sql):
    """Runs SQL in one transaction; the first column of each row, as text."""
    run = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-1", "-d", conninfo, "-c", sql],
                         capture_output=True, text=True, env=dict(os.environ, PGPASSFILE="/dev/null"))
    if run.returncode != 0:
        raise RuntimeError(f"psql: {run.stderr.strip()}\n  in: {sql[:300]}")
    return [line.split("|")[0] for line in run.stdout.splitlines() if line]


class PsqlSession:
    """One open psql session, for writes timed to the millisecond: no start-up
    of a client per statement. Execute returns once the server has answered."""

    def __init__(self, conninfo):
        self.process = subprocess.Popen(
            ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1,
            env=dict(os.environ, PGPASSFILE="/dev/null"))
        self.serial = 0

    def execute(self, sql):
        self.serial += 1
        marker = f"done {self.serial}"
        self.process.stdin.write(sql.rstrip().rstrip(";") + ";\n\\echo " + marker + "\n")
        self.process.stdin.flush()
        for line in self.process.stdout:
            if line.strip() == marker:
                return
        raise RuntimeError("psql session ended: " + self.process.stderr.read())

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)
        self.process.stdout.close()
        self.process.stderr.close()


def live_row_sql(port, blocks_done, blocks_total, unit_id="SN-LIVE", product="K25 MainBoard",
                 state="downloading", release=None, attempt_id=None):
    """A station's write of its live row for a port, as its own login."""
    attempt = sql_text(attempt_id) + "::uuid" if attempt_id else "gen_random_uuid()"
    return f"""
INSERT INTO live_units (station, port, attempt_id, unit_id, product, release, state, blocks_done, blocks_total,
                        bytes_per_second, resends, f_replies, state_since, started_at)
VALUES (session_user, {sql_text(port)}, {attempt}, {sql_text(unit_id)}, {sql_text(product)}, {sql_text(release)},
        {sql_text(state)}, {blocks_done}, {blocks_total}, 9500, 0, 0, now(), now())
ON CONFLICT (station, port) DO UPDATE SET
    unit_id = EXCLUDED.unit_id, product = EXCLUDED.product, release = EXCLUDED.release,
    blocks_done = EXCLUDED.blocks_done, blocks_total = EXCLUDED.blocks_total,
    state_since = CASE WHEN live_units.state = EXCLUDED.state THEN live_units.state_since ELSE now() END,
    state = EXCLUDED.state"""


def attempt_sql(station, unit_id, started, result="succeeded", cause="", cause_text="", product="K25 MainBoard",
                port="COM1", release=None, version_before=230, version_after=240, usb_identity="0403:6001 A10K1",
                seconds=30):
    """One finished attempt as a station's uploader adds it; started is SQL
    for its start time. station is what the row says (the login's own name
    where a station writes it)."""
    failed = result != "succeeded"
    return f"""
INSERT INTO attempts (attempt_id, station, operator, product, port, device, by_id, usb_identity, unit_id,
                      image_name, image_size, image_sha256, release, version_before, version_after, started_at,
                      ended_at, result, cause, cause_text, bytes_acknowledged, resends, f_replies, line_efficiency)
VALUES (gen_random_uuid(), {sql_text(station)}, 'demo', {sql_text(product)}, {sql_text(port)}, '/dev/ttyUSB0',
        '/dev/serial/by-id/usb-FTDI-if00-port0', {sql_text(usb_identity)}, {sql_text(unit_id)},
        'K25hostfrimwareV2.40.bin', 262144, repeat('ab', 32), {sql_text(release)}, {version_before},
        {"NULL" if failed else version_after}, {started}, {started} + interval '{seconds} s', {sql_text(result)},
        {sql_text(cause)}, {sql_text(cause_text)}, {131072 if failed else 262144}, 3, 0, 0.97)"""


def seed_attempts_sql(count, stations, days, k25_release=None):
    """count attempts spread evenly over the last days from the named
    stations: about one in twelve fails first and passes on its retry, one in
    sixty fails for good; products, ports, causes and adapters vary; two in
    three of the K25 MainBoard's name its release."""
    n = len(stations)
    names = "ARRAY[" + ",".join(sql_text(s) for s in stations) + "]"
    products = "ARRAY[" + ",".join(sql_text(p) for p in PRODUCTS) + "]"
    return f"""
INSERT INTO attempts (attempt_id, station, operator, product, port, device, by_id, usb_identity, unit_id,
                      image_name, image_size, image_sha256, release, version_before, version_after, started_at,
                      ended_at, result, cause, cause_text, bytes_acknowledged, resends, f_replies, line_efficiency)
SELECT gen_random_uuid(), s.station, 'op' || (i % 5), s.product, 'COM' || (i % 8 + 1), '/dev/ttyUSB' || (i % 8),
       '/dev/serial/by-id/usb-FTDI_FT232R-if00-port' || (i % 8), '0403:6001 A' || (i % 97), u.unit_id,
       'K25hostfrimwareV2.40.bin', 1048576, repeat('cd', 32), CASE WHEN i % 3 = 0 OR s.product <> 'K25 MainBoard' THEN NULL ELSE {sql_text(k25_release)} END,
       230, CASE WHEN f.failed THEN NULL ELSE 240 END, t.started, t.started + interval '105 s',
       CASE WHEN f.failed THEN 'failed' ELSE 'succeeded' END,
       CASE WHEN NOT f.failed THEN '' WHEN i % 5 = 0 THEN 'link_lost' WHEN i % 7 = 0 THEN 'version_mismatch'
            ELSE 'no_response' END,
       CASE WHEN NOT f.failed THEN '' WHEN i % 5 = 0 THEN 'The line was lost.'
            WHEN i % 7 = 0 THEN 'The unit reports another version.' ELSE 'The antenna did not answer.' END,
       CASE WHEN f.failed THEN (i % 4096) * 256 ELSE 1048576 END, i % 4, i % 3, 0.96 + (i % 3) * 0.01
FROM generate_series(1, {count}) AS i,
     -- Each station flashes one product.
     LATERAL (SELECT ({names})[i % {n} + 1] AS station, ({products})[i % {n} % {len(PRODUCTS)} + 1] AS product) AS s,
     -- The interval times the share of the span: times the count first would
     -- leave the interval's range with ten million rows.
     LATERAL (SELECT now() - interval '{days * 86400} s' * (({count} - i)::float8 / {count}) AS started) AS t,
     -- Whether the attempt n before on the same station, and the one before
     -- it, failed at first (a hash, so that no station is spared).
     LATERAL (SELECT (i::bigint * 2654435761 % 1000003) % 12 = 0 AS here,
                     ((i - {n})::bigint * 2654435761 % 1000003) % 12 = 0 AS before,
                     ((i - 2 * {n})::bigint * 2654435761 % 1000003) % 12 = 0 AS twice_before) AS h,
     -- A retry takes the unit of the station's attempt before, which failed.
     LATERAL (SELECT i > {n} AND h.before AND NOT h.twice_before AS retry) AS r,
     LATERAL (SELECT 'SN' || lpad((CASE WHEN r.retry THEN i - {n} ELSE i END)::text, {max(8, len(str(count)))}, '0')
                     AS unit_id) AS u,
     LATERAL (SELECT NOT r.retry AND (h.here OR (i::bigint * 40503 % 1000033) % 60 = 7) AS failed) AS f"""


class ViewServer:
    """pellor-line serve as a child process: its address from its first
    line, its log kept."""

    def __init__(self, line_program, source, listen="127.0.0.1:0", language_env=None):
        args = [line_program, "serve"] + (["--journal", source[len("journal:"):]]
                                           if source.startswith("journal:") else [source]) + ["--listen", listen]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=dict(os.environ, **(language_env or {})))
        self.log = []
        self.url = None
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        first = self.process.stdout.readline() if ready else ""
        if not first.startswith("serving http://"):
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"pellor-line serve did not start: {first!r} {self.process.stderr.read()}")
        self.url = first.split(" ", 1)[1].strip().rstrip("/")
        self.reader = threading.Thread(target=self._keep_log, daemon=True)
        self.reader.start()

    def _keep_log(self):
        for line in self.process.stderr:
            self.log.append(line)

    @property
    def host_port(self):
        return self.url[len("http://"):]

    def stop(self):
        """SIGTERM; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        return status

    def cpu_seconds(self):
        """User and system time the server has used so far."""
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fetch(url, language="en-US"):
    """(status, headers, body) of a GET, errors included."""
    request = urllib.request.Request(url, headers={"Accept-Language": language})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode()


# Put in every page before its own scripts run: records alerts, attempts
# the Content-Security-Policy refused, and when each unit's progress first
# showed each value and each state (the page's clock, ms since the epoch).
PAGE_PROBE = """
window.__pellor = {alerts: [], refused: [], seen: {}};
for (const name of ['alert', 'confirm', 'prompt'])
  window[name] = (text) => { window.__pellor.alerts.push(name + ': ' + text); };
document.addEventListener('securitypolicyviolation',
  (e) => window.__pellor.refused.push(e.violatedDirective + ' ' + e.blockedURI));
const note = () => {
  const now = Date.now();
  for (const bar of document.querySelectorAll('section.station tr.unit progress.unit-progress')) {
    const unit = bar.closest('tr.unit'), station = bar.closest('section.station');
    const unitKey = station.dataset.station + '\\t' + unit.dataset.port + '\\t';
    for (const key of [unitKey + bar.getAttribute('value'), unitKey + 'state=' + unit.dataset.state])
      if (!(key in window.__pellor.seen)) window.__pellor.seen[key] = now;
  }
};
new MutationObserver(note).observe(document, {subtree: true, childList: true, attributes: true,
                                              characterData: true});
"""


def chromium(language, width=1280, height=900):
    """Headless Chromium in a language: the interface's and Accept-Language."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for switch in ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                   "--disable-extensions", "--hide-scrollbars", f"--lang={language}",
                   f"--window-size={width},{height}", "--force-device-scale-factor=1"]:
        options.add_argument(switch)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PAGE_PROBE})
    return driver


def probe(driver):
    return driver.execute_script("return window.__pellor || {alerts: [], refused: [], seen: {}};")


def wait_for(predicate, seconds, step=0.02):
    """The predicate's first true value within seconds, else None."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(step)


def seen_at(driver, station, port, value):
    """When the page first showed that progress value, or "state=STATE"
    (ms since the epoch)."""
    return probe(driver)["seen"].get(f"{station}\t{port}\t{value}")


def values_seen(driver, station, port):
    """The progress values the page showed for a unit, in order."""
    seen = probe(driver)["seen"]
    prefix = f"{station}\t{port}\t"
    shown = [(at, key[len(prefix):]) for key, at in seen.items() if key.startswith(prefix)]
    return [int(value) for _, value in sorted(shown) if value.isdigit()]


def load_event_ms(driver):
    """The last navigation's time to its load event."""
    return driver.execute_script(
        "const n = performance.getEntriesByType('navigation')[0]; return n ? n.loadEventStart : null;")
