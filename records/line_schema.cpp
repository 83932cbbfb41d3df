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

constexpr std::array<Migration, 1> Migrations = {{
    {1, "attempts, station and viewer roles", Version1},
}};

}  // namespace

std::span<const Migration> LineMigrations() { return Migrations; }

const std::vector<std::string>& AttemptColumns() {
    static const std::vector<std::string> columns = {"attempt_id", "station",        "operator",
                                                     "product",    "port",           "device",
                                                     "by_id",      "usb_identity",   "unit_id",
                                                     "image_name", "image_size",     "image_sha256",
                                                     "release",    "version_before", "version_after",
                                                     "started_at", "ended_at",       "result",
                                                     "cause",      "cause_text",     "bytes_acknowledged",
                                                     "resends",    "f_replies",      "line_efficiency"};
    return columns;
}

}  // namespace pellor::records
