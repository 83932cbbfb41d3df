// pellor-line serve: the line's web view, from the line's database or one
// station's journal, until SIGINT or SIGTERM.
#pragma once

#include <optional>
#include <string>

#include "line_commands.h"

namespace pellor::line {

struct ListenAddress {
    std::string Host;  // without brackets
    int Port = 0;      // 0: any free port
};

// "HOST:PORT" or "[IPv6]:PORT"; nothing, with problem set, for anything else.
std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& problem);

inline constexpr const char* DefaultListen = "127.0.0.1:8080";

// conninfo empty: the journal at journalPath.
int Serve(const std::string& conninfo, const std::string& journalPath, const ListenAddress& listen,
          Console console);

}  // namespace pellor::line
