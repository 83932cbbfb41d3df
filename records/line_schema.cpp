#include "line_schema.h"

#include <array>

namespace pellor::records {
namespace {

// Row-level security does the guarding: a station's login may add rows
// whose station is its own login name and nothing else: no change, no
// delete, and of reading only the ids of its own attempts, which ON CONFLICT
// (attempt_id) needs. A viewer may only read. received_at is the database's
// own clock, which no station may set.
constexpr const char* Version1 = R"sql(
DO $roles$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'pellor_station') THEN
        CREATE ROLE pellor_station NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'pellor_viewer') THEN
        CREATE ROLE pellor_viewer NOLOGIN;
    END IF;
END
$roles$;

CREATE TABLE attempts (
    attempt_id uuid PRIMARY KEY,
    station text NOT NULL CHECK (station <> ''),
    operator text,
    product text NOT NULL,
    port text NOT NULL,
    device text NOT NULL,
    by_id text NOT NULL,
    usb_identity text NOT NULL,
    unit_id text,
    image_name text NOT NULL,
    image_size bigint NOT NULL CHECK (image_size >= 0),
    image_sha256 text NOT NULL,
    release text,
    version_before bigint CHECK (version_before BETWEEN 0 AND 4294967295),
    version_after bigint CHECK (version_after BETWEEN 0 AND 4294967295),
    started_at timestamptz NOT NULL,
    ended_at timestamptz NOT NULL CHECK (ended_at >= started_at),
    result text NOT NULL CHECK (result IN ('succeeded', 'failed', 'stopped', 'interrupted')),
    cause text NOT NULL,
    cause_text text NOT NULL,
    bytes_acknowledged bigint NOT NULL CHECK (bytes_acknowledged >= 0),
    resends bigint NOT NULL CHECK (resends >= 0),
    f_replies bigint NOT NULL CHECK (f_replies >= 0),
    line_efficiency double precision,
    received_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX attempts_station_started ON attempts (station, started_at);
CREATE INDEX attempts_unit ON attempts (unit_id, started_at) WHERE unit_id IS NOT NULL;
CREATE INDEX attempts_started ON attempts (started_at);

ALTER TABLE attempts ENABLE ROW LEVEL SECURITY;
CREATE POLICY station_adds_its_own ON attempts FOR INSERT TO pellor_station
    WITH CHECK (station = session_user);
CREATE POLICY station_sees_its_own ON attempts FOR SELECT TO pellor_station
    USING (station = session_user);
CREATE POLICY viewer_reads ON attempts FOR SELECT TO pellor_viewer USING (true);

REVOKE ALL ON attempts FROM PUBLIC;
GRANT INSERT (attempt_id, station, operator, product, port, device, by_id, usb_identity, unit_id, image_name,
              image_size, image_sha256, release, version_before, version_after, started_at, ended_at, result,
              cause, cause_text, bytes_acknowledged, resends, f_replies, line_efficiency)
    ON attempts TO pellor_station;
GRANT SELECT (attempt_id) ON attempts TO pellor_station;
GRANT SELECT ON attempts TO pellor_viewer;
GRANT SELECT ON pellor_schema_version TO pellor_station, pellor_viewer;
)sql";

// Releases: an engineer adds an image as a draft, a second login approves
// it, and stations read approved releases only. The database, not the tool,
// holds the rules: the trigger sets who and when from the session, refuses
// an approval by the login that added the release, allows only draft to
// approved, draft to retired and approved to retired, and refuses every
// other change to a release that left draft. Row-level security keeps
// drafts and retired releases from the stations.
constexpr const char* Version2 = R"sql(
DO $roles$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'pellor_release_manager') THEN
        CREATE ROLE pellor_release_manager NOLOGIN;
    END IF;
END
$roles$;

CREATE TABLE releases (
    release_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    product text NOT NULL CHECK (product <> ''),
    version bigint NOT NULL CHECK (version BETWEEN 0 AND 4294967295),
    version_text text NOT NULL CHECK (version_text <> ''),
    image bytea NOT NULL CHECK (length(image) > 0),
    image_name text NOT NULL
        CHECK (image_name <> '' AND image_name !~ '^\.' AND image_name !~ '[/\\[:cntrl:]]'),
    image_size bigint NOT NULL CHECK (image_size = length(image)),
    image_sha256 text NOT NULL CONSTRAINT image_matches_digest CHECK (image_sha256 = encode(sha256(image), 'hex')),
    notes text NOT NULL DEFAULT '',
    added_by text NOT NULL,
    added_at timestamptz NOT NULL,
    approved_by text,
    approved_at timestamptz,
    retired_by text,
    retired_at timestamptz,
    state text NOT NULL CHECK (state IN ('draft', 'approved', 'retired')),
    CHECK ((approved_by IS NULL) = (approved_at IS NULL)),
    CHECK ((retired_by IS NULL) = (retired_at IS NULL)),
    CHECK (state <> 'approved' OR approved_by IS NOT NULL),
    CHECK (approved_by IS DISTINCT FROM added_by)
);
-- A version number names one image of a product: the antenna reports no more.
CREATE UNIQUE INDEX releases_product_version ON releases (product, version);
CREATE INDEX releases_product_approved ON releases (product, approved_at) WHERE state = 'approved';

CREATE FUNCTION releases_guard() RETURNS trigger LANGUAGE plpgsql AS $guard$
DECLARE
    unchanged constant text[] := ARRAY['state', 'approved_by', 'approved_at', 'retired_by', 'retired_at'];
BEGIN
    IF TG_OP = 'INSERT' THEN
        NEW.added_by := session_user;
        NEW.added_at := now();
        NEW.state := 'draft';
        NEW.approved_by := NULL;
        NEW.approved_at := NULL;
        NEW.retired_by := NULL;
        NEW.retired_at := NULL;
        RETURN NEW;
    END IF;
    IF TG_OP = 'DELETE' THEN
        IF OLD.state <> 'draft' THEN
            RAISE EXCEPTION 'release % is %: it cannot be deleted', OLD.release_id, OLD.state;
        END IF;
        RETURN OLD;
    END IF;
    IF (to_jsonb(NEW) - unchanged) IS DISTINCT FROM (to_jsonb(OLD) - unchanged) THEN
        RAISE EXCEPTION 'release % cannot change: only its state moves (approve or retire)', OLD.release_id;
    END IF;
    IF NEW.state = OLD.state THEN
        IF (to_jsonb(NEW) IS DISTINCT FROM to_jsonb(OLD)) THEN
            RAISE EXCEPTION 'release % cannot change: only its state moves (approve or retire)', OLD.release_id;
        END IF;
        RETURN NEW;
    END IF;
    IF OLD.state = 'draft' AND NEW.state = 'approved' THEN
        IF session_user = OLD.added_by THEN
            RAISE EXCEPTION 'release % was added by %: another login must approve it', OLD.release_id, OLD.added_by;
        END IF;
        NEW.approved_by := session_user;
        NEW.approved_at := now();
        NEW.retired_by := NULL;
        NEW.retired_at := NULL;
    ELSIF OLD.state IN ('draft', 'approved') AND NEW.state = 'retired' THEN
        NEW.approved_by := OLD.approved_by;
        NEW.approved_at := OLD.approved_at;
        NEW.retired_by := session_user;
        NEW.retired_at := now();
    ELSE
        RAISE EXCEPTION 'release % is %: it cannot become %', OLD.release_id, OLD.state, NEW.state;
    END IF;
    RETURN NEW;
END
$guard$;
CREATE TRIGGER releases_guard BEFORE INSERT OR UPDATE OR DELETE ON releases
    FOR EACH ROW EXECUTE FUNCTION releases_guard();

ALTER TABLE releases ENABLE ROW LEVEL SECURITY;
CREATE POLICY manager_reads ON releases FOR SELECT TO pellor_release_manager USING (true);
CREATE POLICY manager_adds ON releases FOR INSERT TO pellor_release_manager WITH CHECK (true);
CREATE POLICY manager_moves ON releases FOR UPDATE TO pellor_release_manager USING (true) WITH CHECK (true);
CREATE POLICY station_reads_approved ON releases FOR SELECT TO pellor_station USING (state = 'approved');
CREATE POLICY viewer_reads ON releases FOR SELECT TO pellor_viewer USING (true);

REVOKE ALL ON releases FROM PUBLIC;
REVOKE ALL ON FUNCTION releases_guard() FROM PUBLIC;
GRANT SELECT, INSERT (product, version, version_text, image, image_name, image_size, image_sha256, notes),
      UPDATE (state)
    ON releases TO pellor_release_manager;
GRANT SELECT ON releases TO pellor_station, pellor_viewer;
GRANT SELECT ON pellor_schema_version TO pellor_release_manager;
)sql";

// Whether a release came from the station's cache, as the database was
// away when the run began.
constexpr const char* Version3 = R"sql(
ALTER TABLE attempts ADD COLUMN release_from_cache boolean NOT NULL DEFAULT false;
GRANT INSERT (release_from_cache) ON attempts TO pellor_station;
)sql";

// The units running now, one row per station and port, kept by the
// stations and read by the view. updated_at is the database's clock, so a
// dead station shows as silent however its own clock runs. A change is
// announced by its key only: the listener reads the row, and a missing row
// means the unit ended. Added attempts are announced once per statement, as
// the uploader adds them in batches.
constexpr const char* Version4 = R"sql(
CREATE TABLE live_units (
    station text NOT NULL CHECK (station <> ''),
    port text NOT NULL,
    attempt_id uuid NOT NULL,
    unit_id text,
    product text NOT NULL,
    release text,
    state text NOT NULL CHECK (state IN ('connecting', 'downloading', 'confirming', 'upgrading', 'verifying')),
    blocks_done bigint NOT NULL DEFAULT 0 CHECK (blocks_done >= 0),
    blocks_total bigint NOT NULL DEFAULT 0 CHECK (blocks_total >= 0),
    bytes_per_second double precision CHECK (bytes_per_second >= 0),
    resends bigint NOT NULL DEFAULT 0 CHECK (resends >= 0),
    f_replies bigint NOT NULL DEFAULT 0 CHECK (f_replies >= 0),
    state_since timestamptz NOT NULL,
    started_at timestamptz NOT NULL,
    updated_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station, port)
);

CREATE FUNCTION live_units_stamp() RETURNS trigger LANGUAGE plpgsql AS $stamp$
BEGIN
    NEW.updated_at := now();
    RETURN NEW;
END
$stamp$;
CREATE TRIGGER live_units_stamp BEFORE INSERT OR UPDATE ON live_units
    FOR EACH ROW EXECUTE FUNCTION live_units_stamp();

CREATE FUNCTION live_units_announce() RETURNS trigger LANGUAGE plpgsql AS $announce$
BEGIN
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        PERFORM pg_notify('pellor_live', OLD.station || E'\t' || OLD.port);
    END IF;
    IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND (NEW.station, NEW.port) IS DISTINCT FROM (OLD.station, OLD.port))
    THEN
        PERFORM pg_notify('pellor_live', NEW.station || E'\t' || NEW.port);
    END IF;
    RETURN NULL;
END
$announce$;
CREATE TRIGGER live_units_announce AFTER INSERT OR UPDATE OR DELETE ON live_units
    FOR EACH ROW EXECUTE FUNCTION live_units_announce();

CREATE FUNCTION attempts_announce() RETURNS trigger LANGUAGE plpgsql AS $announce$
BEGIN
    PERFORM pg_notify('pellor_attempts', station) FROM (SELECT DISTINCT station FROM added) AS stations;
    RETURN NULL;
END
$announce$;
CREATE TRIGGER attempts_announce AFTER INSERT ON attempts REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION attempts_announce();

ALTER TABLE live_units ENABLE ROW LEVEL SECURITY;
CREATE POLICY station_keeps_its_own ON live_units FOR ALL TO pellor_station
    USING (station = session_user) WITH CHECK (station = session_user);
CREATE POLICY viewer_reads ON live_units FOR SELECT TO pellor_viewer USING (true);

REVOKE ALL ON live_units FROM PUBLIC;
REVOKE ALL ON FUNCTION live_units_stamp(), live_units_announce(), attempts_announce() FROM PUBLIC;
GRANT SELECT, INSERT, UPDATE, DELETE ON live_units TO pellor_station;
GRANT SELECT ON live_units TO pellor_viewer;
)sql";

// The web view's searches: a unit's history by its adapter, and how many
// units each release reached. A unit id already has its index.
constexpr const char* Version5 = R"sql(
CREATE INDEX attempts_by_id ON attempts (by_id, started_at);
CREATE INDEX attempts_usb_identity ON attempts (usb_identity, started_at);
CREATE INDEX attempts_release ON attempts (release) WHERE release IS NOT NULL;
)sql";

// A release's bytes never go through jsonb, whose strings stop at 256 MiB
// (an image of 128 MiB as hex): the guard compares the image as bytes, and
// everything else as before, through copies of the rows without it. A
// release manager may remove a draft, so that a draft added by mistake does
// not use its version number up; the guard already refuses to delete
// anything that has left draft.
constexpr const char* Version6 = R"sql(
CREATE OR REPLACE FUNCTION releases_guard() RETURNS trigger LANGUAGE plpgsql AS $guard$
DECLARE
    unchanged constant text[] := ARRAY['state', 'approved_by', 'approved_at', 'retired_by', 'retired_at'];
    new_row releases;
    old_row releases;
BEGIN
    IF TG_OP = 'INSERT' THEN
        NEW.added_by := session_user;
        NEW.added_at := now();
        NEW.state := 'draft';
        NEW.approved_by := NULL;
        NEW.approved_at := NULL;
        NEW.retired_by := NULL;
        NEW.retired_at := NULL;
        RETURN NEW;
    END IF;
    IF TG_OP = 'DELETE' THEN
        IF OLD.state <> 'draft' THEN
            RAISE EXCEPTION 'release % is %: it cannot be deleted', OLD.release_id, OLD.state;
        END IF;
        RETURN OLD;
    END IF;
    -- Every other column compared as before, through copies without the image.
    new_row := NEW;
    old_row := OLD;
    new_row.image := NULL;
    old_row.image := NULL;
    IF NEW.image IS DISTINCT FROM OLD.image
        OR (to_jsonb(new_row) - unchanged) IS DISTINCT FROM (to_jsonb(old_row) - unchanged) THEN
        RAISE EXCEPTION 'release % cannot change: only its state moves (approve or retire)', OLD.release_id;
    END IF;
    IF NEW.state = OLD.state THEN
        IF to_jsonb(new_row) IS DISTINCT FROM to_jsonb(old_row) THEN
            RAISE EXCEPTION 'release % cannot change: only its state moves (approve or retire)', OLD.release_id;
        END IF;
        RETURN NEW;
    END IF;
    IF OLD.state = 'draft' AND NEW.state = 'approved' THEN
        IF session_user = OLD.added_by THEN
            RAISE EXCEPTION 'release % was added by %: another login must approve it', OLD.release_id, OLD.added_by;
        END IF;
        NEW.approved_by := session_user;
        NEW.approved_at := now();
        NEW.retired_by := NULL;
        NEW.retired_at := NULL;
    ELSIF OLD.state IN ('draft', 'approved') AND NEW.state = 'retired' THEN
        NEW.approved_by := OLD.approved_by;
        NEW.approved_at := OLD.approved_at;
        NEW.retired_by := session_user;
        NEW.retired_at := now();
    ELSE
        RAISE EXCEPTION 'release % is %: it cannot become %', OLD.release_id, OLD.state, NEW.state;
    END IF;
    RETURN NEW;
END
$guard$;
REVOKE ALL ON FUNCTION releases_guard() FROM PUBLIC;

CREATE POLICY manager_removes_drafts ON releases FOR DELETE TO pellor_release_manager USING (state = 'draft');
GRANT DELETE ON releases TO pellor_release_manager;
)sql";

// The newest attempts of a station, an adapter or a USB identity come from
// an index in exactly the pages' order (start, then id), read without the
// table: otherwise the planner may walk the start-time index back and test
// each row, which for an adapter last used a year ago reads the whole year.
// They take over from migration 5's (by_id, started_at) and (usb_identity,
// started_at).
//
// How many units each release reached, kept by the store as attempts
// arrive: counting them over every attempt grows with the store, not with
// the Releases page. A unit counts once per release however often it
// passes; one without an id counts as its attempt. The pairs table decides
// what is new under concurrent inserts (its key), the counts table is what
// the page reads. The trigger's function runs as the owner, so the stations
// write no summary row themselves and the viewer only reads them; attempts
// stay locked while the history is counted in, so none slips between.
constexpr const char* Version7 = R"sql(
LOCK TABLE attempts IN SHARE MODE;

CREATE INDEX attempts_station_newest ON attempts (station, started_at, attempt_id);
CREATE INDEX attempts_by_id_newest ON attempts (by_id, started_at, attempt_id);
CREATE INDEX attempts_usb_identity_newest ON attempts (usb_identity, started_at, attempt_id);
DROP INDEX attempts_by_id, attempts_usb_identity;

CREATE TABLE release_units (
    release text NOT NULL,
    unit text NOT NULL,
    PRIMARY KEY (release, unit)
);
CREATE TABLE release_counts (
    release text PRIMARY KEY,
    units bigint NOT NULL CHECK (units >= 0)
);

CREATE FUNCTION release_units_count() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, public AS $count$
BEGIN
    WITH fresh AS (
        INSERT INTO release_units (release, unit)
        SELECT DISTINCT release, coalesce(unit_id, attempt_id::text) FROM added
        WHERE result = 'succeeded' AND release IS NOT NULL
        -- Keys in one order, so two stations' inserts cannot wait on each other.
        ORDER BY 1, 2
        ON CONFLICT DO NOTHING RETURNING release
    )
    INSERT INTO release_counts (release, units)
    SELECT release, count(*) FROM fresh GROUP BY release ORDER BY release
    ON CONFLICT (release) DO UPDATE SET units = release_counts.units + EXCLUDED.units;
    RETURN NULL;
END
$count$;
CREATE TRIGGER release_units_count AFTER INSERT ON attempts REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION release_units_count();

INSERT INTO release_units (release, unit)
SELECT DISTINCT release, coalesce(unit_id, attempt_id::text) FROM attempts
WHERE result = 'succeeded' AND release IS NOT NULL;
INSERT INTO release_counts (release, units) SELECT release, count(*) FROM release_units GROUP BY release;

ALTER TABLE release_units ENABLE ROW LEVEL SECURITY;
ALTER TABLE release_counts ENABLE ROW LEVEL SECURITY;
CREATE POLICY viewer_reads ON release_units FOR SELECT TO pellor_viewer USING (true);
CREATE POLICY viewer_reads ON release_counts FOR SELECT TO pellor_viewer USING (true);

REVOKE ALL ON release_units, release_counts FROM PUBLIC;
REVOKE ALL ON FUNCTION release_units_count() FROM PUBLIC;
GRANT SELECT ON release_units, release_counts TO pellor_viewer;
)sql";

constexpr std::array<Migration, 7> Migrations = {{
    {1, "attempts, station and viewer roles", Version1},
    {2, "releases and the release manager role", Version2},
    {3, "whether a release came from the station's cache", Version3},
    {4, "the units running now, announced to the view", Version4},
    {5, "indexes for the web view's searches", Version5},
    {6, "a release's image kept out of jsonb, and drafts a release manager may remove", Version6},
    {7, "the newest attempts by index alone; units per release, kept as attempts arrive", Version7},
}};

}  // namespace

std::span<const Migration> LineMigrations() { return Migrations; }

const std::vector<std::string>& AttemptColumns() {
    static const std::vector<std::string> columns = {"attempt_id",
                                                     "station",
                                                     "operator",
                                                     "product",
                                                     "port",
                                                     "device",
                                                     "by_id",
                                                     "usb_identity",
                                                     "unit_id",
                                                     "image_name",
                                                     "image_size",
                                                     "image_sha256",
                                                     "release",
                                                     "version_before",
                                                     "version_after",
                                                     "started_at",
                                                     "ended_at",
                                                     "result",
                                                     "cause",
                                                     "cause_text",
                                                     "bytes_acknowledged",
                                                     "resends",
                                                     "f_replies",
                                                     "line_efficiency",
                                                     "release_from_cache"};
    return columns;
}

}  // namespace pellor::records
