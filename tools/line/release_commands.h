// pellor-line release: an engineer adds an image, a second login approves
// it, and it is retired when it must no longer be flashed. Each returns the
// program's exit status.
#pragma once

#include <cstdint>
#include <string>

#include "line_commands.h"

namespace pellor::line {

struct ReleaseToAdd {
    std::string Product;
    uint32_t Version = 0;
    std::string File;
    std::string Notes;
};

int AddRelease(const std::string& conninfo, const ReleaseToAdd& release, Console console);
int ApproveRelease(const std::string& conninfo, int64_t id, Console console);
int RetireRelease(const std::string& conninfo, int64_t id, Console console);
// A draft added by mistake, before anyone approved it.
int RemoveRelease(const std::string& conninfo, int64_t id, Console console);
// product empty: every product.
int ListReleases(const std::string& conninfo, const std::string& product, Console console);
int ShowRelease(const std::string& conninfo, int64_t id, Console console);
// Writes the release's checked image to output, whole or not at all.
int GetRelease(const std::string& conninfo, int64_t id, const std::string& output, Console console);

}  // namespace pellor::line
