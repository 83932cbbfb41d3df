// The records of a station's attempts: the journal every flash attempt is
// written to before its first frame and again at its end, and the uploader
// that copies it into the line's database. The run and its units see only
// this, so that a build without records (Windows) needs no other change.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flash_options.h"
#include "unit_report.h"
#include "update_events.h"

namespace pellor::flash {

struct CheckedImage;

// One unit's attempt. The unit's session tells it its events; the unit
// says when it begins and how it ended. Any thread, one at a time.
class UnitRecord : public UpdateObserver {
public:
    // Before the unit's first frame; empty when it is in the journal, else
    // why it is not (and the unit must not start).
    virtual std::string Begin() = 0;
    virtual bool HasBegun() const = 0;
    // The unit's result, once; then Finish writes it.
    virtual void End(UnitResult result, const std::string& cause, const std::string& text) = 0;
    // True once the end is in the journal; may be called again after a failure.
    virtual bool Finish() = 0;
    // The record as the JSON of the "attempt" event and the summary, on one line.
    virtual std::string Json() const = 0;
};

// The release a run flashes, as its records name it.
struct RunRelease {
    std::string Label;       // "K15@1.23"
    bool FromCache = false;  // the store was away: the station's cached copy
};

class StationRecords {
public:
    virtual ~StationRecords() = default;

    // A new attempt on that port with that image (null: none), its label if
    // known, and the release the image is ("K15@1.23"), if it is one.
    virtual std::shared_ptr<UnitRecord> NewAttempt(const std::string& port, const std::string& device,
                                                   int productIndex, const CheckedImage* image,
                                                   const std::optional<std::string>& unitId,
                                                   const std::optional<RunRelease>& release) = 0;
    // Why no attempt with the image at that path could be recorded (its name
    // is not UTF-8, say), or nothing: refused once at the start rather
    // than unit by unit.
    virtual std::string ImageNameProblem(const std::string& imagePath) const = 0;
    // An attempt whose end did not reach the journal: written as soon as it can be.
    virtual void Keep(std::shared_ptr<UnitRecord> record) = 0;
    // Main thread, now and then: writes the kept ends that can be written now,
    // wakes the uploader for what has ended, and returns what has changed
    // about the line's database since the last call, for the operator.
    virtual std::vector<std::string> Tick() = 0;
    // At the end of the run: the last ends written, what the uploader can
    // send in a moment sent, the journal closed. Returns the problems left.
    virtual std::vector<std::string> Close() = 0;
    // The line's database refused records of this station's own: the run
    // must not end as if all were well.
    virtual bool OwnRecordsRefused() const { return false; }
};

struct StationRecordsOpening {
    std::unique_ptr<StationRecords> Records;  // null where none are kept
    std::string Problem;                      // why the journal could not be opened
    bool BadUsage = false;                    // the problem is the command line's
};

// The journal and uploader the options ask for.
StationRecordsOpening OpenStationRecords(const FlashOptions& options);

}  // namespace pellor::flash
