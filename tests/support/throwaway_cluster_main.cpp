// Runs a command beside a throwaway PostgreSQL cluster, for the line's demo:
// the cluster starts first, the command finds it in PELLOR_LINE_OWNER (the
// superuser's connection string to the database pellor) and
// PELLOR_LINE_SOCKET (the socket's folder), and the cluster is stopped and
// removed when the command ends, also after Ctrl-C. Exits with the
// command's status.
//
//   throwaway_cluster COMMAND [ARGS...]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "postgres_cluster.h"

extern char** environ;

namespace {

volatile sig_atomic_t Command = -1;

// Passed on, as a signal sent to this program alone (not from the
// terminal) would otherwise miss the command; either way the cluster goes
// only once the command has ended.
void PassOn(int signal) {
    if (Command > 0) ::kill(Command, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    const pellor::test::PostgresCluster cluster;
    if (!cluster.Started()) return 1;
    ::setenv("PELLOR_LINE_OWNER", cluster.AdminConnInfo("pellor").c_str(), 1);
    ::setenv("PELLOR_LINE_SOCKET", cluster.SocketFolder().c_str(), 1);

    pid_t child = -1;
    if (const int failed = ::posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ);
        failed != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[1], std::strerror(failed));
        return 127;
    }
    Command = child;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
