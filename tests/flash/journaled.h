// A station journal's attempts as pellor-flash's record tests read them back.
#pragma once

#include <string>
#include <vector>

#include "attempt_record.h"
#include "journal.h"

namespace pellor::test {

// The journal's attempts, oldest first, read without changing it.
inline std::vector<records::AttemptRecord> Journaled(const std::string& path) {
    records::Journal journal;
    records::JournalOptions options;
    options.ReadOnly = true;
    std::vector<records::AttemptRecord> attempts;
    if (!journal.Open(path, options) || !journal.Latest(1000, attempts)) return {};
    return {attempts.rbegin(), attempts.rend()};
}

}  // namespace pellor::test
