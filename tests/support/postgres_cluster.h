// A throwaway PostgreSQL cluster for the tests and the line's demo and soak:
// Debian's server programs, initdb into a fresh folder, listening only on a
// Unix socket in that folder, stopped and removed at the end. The server
// refuses to run as root, so under root it runs as the postgres user.
// Failures are told on standard error; callers check Started().
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pellor::test {

class PostgresCluster {
public:
    // The superuser, trusted on the socket; every other login needs its password.
    static constexpr const char* Admin = "pellor_admin";

    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool Started() const { return Running; }
    const std::string& SocketFolder() const { return Folder; }

    // key=value connection strings for libpq.
    std::string ConnInfo(const std::string& user, const std::string& password,
                         const std::string& database) const;
    std::string AdminConnInfo(const std::string& database = "postgres") const;

    // SQL run as the superuser: empty when it worked, the error otherwise.
    std::string Execute(const std::string& sql, const std::string& database = "postgres") const;
    // The first column of the first row, as text; nothing on an error or NULL.
    std::optional<std::string> QueryValue(const std::string& sql,
                                          const std::string& database = "postgres") const;
    // A fresh database of that name.
    bool CreateDatabase(const std::string& name) const;
    // A login role with a password, member of the given roles.
    bool CreateLogin(const std::string& name, const std::string& password,
                     const std::vector<std::string>& memberOf = {}) const;

    // Fast shutdown, and a start again on the same data.
    bool Stop();
    bool Start();
    // SIGSTOP and SIGCONT to the server and every one of its processes:
    // connections stay open, nothing answers.
    void Freeze();
    void Thaw();

private:
    bool MakeDataFolder() const;
    uid_t ServerUid() const;
    bool RunTool(const std::vector<std::string>& args) const;
    std::vector<pid_t> ServerProcesses() const;

    std::string BinFolder;
    std::string Folder;  // also the socket's folder
    std::string DataFolder;
    bool Running = false;
    bool Frozen = false;
};

}  // namespace pellor::test
