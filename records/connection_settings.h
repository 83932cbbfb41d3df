// A libpq connection string as the line's store uses it: the user's values,
// plus timeouts that notice a dead link within seconds where the user set
// none, plus a description for messages that never holds a password.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pellor::records {

struct ConnectionSettings {
    std::string ConnInfo;              // for libpq: key=value pairs, quoted
    std::string Description;           // "user station1, database line on /run/pg:5432"
    std::vector<std::string> Secrets;  // every password that might be echoed
    // The longest wait for a connection: the string's connect_timeout, else
    // PGCONNECT_TIMEOUT, else the caller's; zero for no limit, as in libpq.
    std::chrono::seconds ConnectTimeout{0};
};

// Nothing, with problem set, when libpq cannot read conninfo. The problem
// never quotes the string: a malformed one may hold a password anywhere.
std::optional<ConnectionSettings> PrepareConnection(const std::string& conninfo,
                                                    std::chrono::seconds connectTimeout,
                                                    std::string& problem);

// text with every secret replaced by "***", and its lines joined into one.
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace pellor::records
