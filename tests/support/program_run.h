// Any program run to its end as a child process, its output collected: the
// PostgreSQL tools the cluster helper runs, the line's command and
// pellor-antenna under test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace pellor::test {

struct ProgramResult {
    int Status =
        -1;  // the exit status; 128 + n after signal n; -1 when it could not start or was killed at timeout
    std::string Out;
    std::string Err;
};

// A child started with standard input empty and its standard output and
// error on pipes this side reads; Pid is -1 when it could not start.
struct SpawnedChild {
    pid_t Pid = -1;
    int Out = -1;
    int Err = -1;
};

// args[0] is looked up in PATH unless it holds a slash. env: variables set
// (or, with an empty value, removed) for the child.
SpawnedChild SpawnChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);

// args[0] is looked up in PATH unless it holds a slash. env: variables set
// (or, with an empty value, removed) for the child. Standard input is empty.
ProgramResult RunProgram(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace pellor::test
