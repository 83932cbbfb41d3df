// Records for the tests: a full one with every field set, and hostile text.
#pragma once

#include <string>
#include <vector>

#include "attempt_id.h"
#include "attempt_record.h"

namespace pellor::test {

// A finished attempt with every optional value present.
inline records::AttemptRecord FullRecord(const std::string& station, int serial = 0) {
    using namespace std::chrono;
    records::AttemptRecord record = records::BeginAttempt(station);
    record.Started += microseconds(serial);  // distinct and ordered within one test
    record.AttemptId = records::NewAttemptId(record.Started);
    record.Operator = "Åsa Lindqvist";
    record.Product = "K25 MainBoard";
    record.Port = "COM" + std::to_string(3 + serial % 8);
    record.Device = "/dev/ttyUSB" + std::to_string(serial % 8);
    record.ById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XY" + std::to_string(serial) + "-if00-port0";
    record.UsbIdentity = "0403:6001 FTDI FT232R USB UART A9XY" + std::to_string(serial);
    record.UnitId = "SN-" + std::to_string(100000 + serial);
    record.ImageName = "K25hostfrimwareV3.bin";
    record.ImageSize = 262144;
    record.ImageSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    record.Release = "2026.12";
    record.ReleaseFromCache = serial % 2 == 1;
    record.VersionBefore = 123;
    record.VersionAfter = 204;
    record.Ended = record.Started + milliseconds(83456) + microseconds(7);
    record.Result = records::AttemptResult::Failed;
    record.Cause = "no_response";
    record.CauseText = "the antenna did not answer for 5 s";
    record.BytesAcknowledged = 131072;
    record.Resends = 3;
    record.FReplies = 1;
    record.LineEfficiency = 0.987654321;
    return record;
}

// Text that breaks naive quoting, markup or limits; all valid UTF-8.
inline std::vector<std::string> HostileTexts() {
    return {
        "it's \"quoted\" \\ back\\slash",
        "'; DROP TABLE attempts; --",
        "<script>alert('x')</script>&amp;",
        std::string(10 * 1024, 'x') + "end",
        "line\nbreak\ttab\r\x1b[31mred",
        "$1 $$ %s %n {}",
        "中文 😀 \xc2\xa0",
    };
}

}  // namespace pellor::test
