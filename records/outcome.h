// What a journal, store or uploader call came to: success, or the reason it
// failed in words a person can act on. The reason travels with the result, so
// several threads may call at once without sharing a "last error".
#pragma once

#include <string>
#include <utility>

namespace pellor::records {

class [[nodiscard]] Outcome {
public:
    static Outcome Success() { return Outcome(); }
    static Outcome Failure(std::string reason) {
        Outcome failed;
        failed.Failed = true;
        failed.Why = std::move(reason);
        return failed;
    }

    explicit operator bool() const { return !Failed; }
    // Empty when it worked.
    const std::string& Reason() const { return Why; }

private:
    bool Failed = false;
    std::string Why;
};

}  // namespace pellor::records
