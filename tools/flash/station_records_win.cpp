// Windows keeps no records: the journal and the line's database need the
// records library, which builds on POSIX only.
#include "station_records.h"

namespace pellor::flash {

StationRecordsOpening OpenStationRecords(const FlashOptions& options) {
    StationRecordsOpening opening;
    if (options.ReportTo || !options.JournalPath.empty()) {
        opening.Problem = "--journal and --report: this build keeps no records (Linux only)";
        opening.BadUsage = true;
    }
    return opening;
}

}  // namespace pellor::flash
