// The line database's layout as numbered, forward-only migrations. A
// migration once released never changes: a later layout is a new entry at
// the end. Each runs in one transaction with its number.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace pellor::records {

struct Migration {
    int Version;
    const char* Description;
    const char* Sql;
};

std::span<const Migration> LineMigrations();

// The columns of attempts that a station fills, in the table's order.
const std::vector<std::string>& AttemptColumns();

// The roles that migration 1 makes: stations' logins are members of the
// first, readers' of the second. Roles belong to the whole cluster.
inline constexpr const char* StationRole = "pellor_station";
inline constexpr const char* ViewerRole = "pellor_viewer";
// Migration 2's: its members add, approve and retire releases.
inline constexpr const char* ReleaseManagerRole = "pellor_release_manager";

}  // namespace pellor::records
