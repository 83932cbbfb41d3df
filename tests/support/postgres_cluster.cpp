/*
 * Sets up a private PostgreSQL server in the constructor: find the programs, make a folder under
 * /tmp, fill the data folder, write the settings, start, create the database. A failure up to the
 * start returns early and leaves Running false. Server programs go through RunTool, which changes
 * user under root, while SQL opens a new superuser connection for each call. Running and Frozen
 * tell the destructor what to undo before it deletes the folder.
 */
#include "postgres_cluster.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "program_run.h"

namespace pellor::test {
namespace {

// The newest server Debian installed: /usr/lib/postgresql/<major>/bin.
std::string FindBinFolder() {
    std::error_code error;
    int newest = 0;
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        // atoi gives 0 for a name that is no number, which never beats newest. Comparing numbers
        // puts 15 above 9, which comparing text would not.
        const int major = std::atoi(name.c_str());
        if (major > newest && std::filesystem::exists(entry.path() / "bin" / "initdb", error)) {
            newest = major;
            found = (entry.path() / "bin").string();
        }
    }
    return found;
}

bool RunsAsRoot() { return ::geteuid() == 0; }

// An SQL string constant, with quotes doubled: O'Brien becomes 'O''Brien'. Backslashes stay as
// they are, which fits the server's default standard_conforming_strings.
std::string Literal(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// Quoting keeps the name's case, which the server would otherwise fold to lower case; a double
// quote inside is doubled.
std::string Identifier(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

PostgresCluster::PostgresCluster() {
    BinFolder = FindBinFolder();
    if (BinFolder.empty()) {
        std::fprintf(stderr,
                     "PostgreSQL cluster: no server in /usr/lib/postgresql (apt install postgresql)\n");
        return;
    }
    // Short: the socket's path must fit in 107 bytes.
    char pattern[] = "/tmp/pellor-pg-XXXXXX";
    // mkdtemp writes the final name over the X's, so pattern must be a writable array.
    if (!::mkdtemp(pattern)) {
        std::perror("PostgreSQL cluster: mkdtemp");
        return;
    }
    Folder = pattern;
    DataFolder = Folder + "/data";
    // The new folder has mode 0700 and belongs to root, so the postgres user could not enter it
    // without the chown.
    if (RunsAsRoot()) {
        const passwd* postgres = ::getpwnam("postgres");
        if (!postgres || ::chown(Folder.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
            std::fprintf(stderr, "PostgreSQL cluster: as root the server runs as the user postgres, and %s\n",
                         postgres ? "its folder cannot be handed to it" : "there is none");
            return;
        }
    }
    // The settings come after this step: initdb refuses a folder that already holds files, and the
    // pristine copy must not carry one cluster's socket path.
    if (!MakeDataFolder()) return;
    {
        // Only the superuser is trusted; everyone else gives a password.
        std::ofstream rules(DataFolder + "/pg_hba.conf", std::ios::trunc);
        // The server takes the first line that matches, so the superuser's must stand before the
        // one for all.
        rules << "local all " << Admin << " trust\nlocal all all scram-sha-256\n";
        // Appended, because the last value given for a setting wins over those initdb wrote.
        std::ofstream settings(DataFolder + "/postgresql.conf", std::ios::app);
        settings << "listen_addresses = ''\nunix_socket_directories = '" << Folder
                 << "'\nport = 5432\nfsync = off\nfull_page_writes = off\nmax_connections = 60\n";
    }
    if (!Start()) return;
    Execute("CREATE DATABASE pellor");
}

PostgresCluster::~PostgresCluster() {
    // Frozen processes cannot act on a shutdown, so they are woken first. An immediate stop skips
    // the closing checkpoint, which data about to be deleted does not need.
    if (Frozen) Thaw();
    if (Running) RunTool({BinFolder + "/pg_ctl", "-D", DataFolder, "-m", "immediate", "-w", "stop"});
    std::error_code ignored;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
}

// initdb takes seconds on a loaded machine, a copy of its result a tenth of
// one: the first cluster of a server version keeps a pristine data folder
// beside the clusters, and later ones copy it.
bool PostgresCluster::MakeDataFolder() const {
    // /usr/lib/postgresql/15/bin gives 15. Version and user id in the name keep data folders of
    // different servers and users apart.
    const std::string major = std::filesystem::path(BinFolder).parent_path().filename().string();
    const std::string pristine = "/tmp/pellor-pg-initdb-" + major + "-" + std::to_string(::geteuid());
    struct stat found {};
    // lstat does not follow a symbolic link, so only a real folder passes; it must belong to the
    // server's user, and 022 masks the write bits of group and others.
    if (::lstat(pristine.c_str(), &found) == 0 && S_ISDIR(found.st_mode) && found.st_uid == ServerUid() &&
        (found.st_mode & 022) == 0 && RunTool({"cp", "-a", pristine + "/data", DataFolder}))
        return true;
    std::error_code ignored;
    // A copy that broke off may have left files behind, and initdb would refuse them.
    std::filesystem::remove_all(DataFolder, ignored);
    if (!RunTool({BinFolder + "/initdb", "-D", DataFolder, "-U", Admin, "-E", "UTF8", "--no-locale",
                  "--auth-local=trust", "--auth-host=reject", "--no-sync"}))
        return false;
    // Kept whole or not at all: copied aside, then renamed into place. Another
    // test that got there first wins, and this copy goes.
    const std::string aside = Folder + "/pristine";
    // rename cannot replace a folder that has content, so an earlier pristine copy stays. The
    // outcome does not change the result, as DataFolder is complete by now.
    if (RunTool({"mkdir", "-m", "0700", aside}) && RunTool({"cp", "-a", DataFolder, aside + "/data"}) &&
        std::rename(aside.c_str(), pristine.c_str()) != 0)
        std::filesystem::remove_all(aside, ignored);
    return true;
}

uid_t PostgresCluster::ServerUid() const {
    if (!RunsAsRoot()) return ::geteuid();
    const passwd* postgres = ::getpwnam("postgres");
    return postgres ? postgres->pw_uid : 0;
}

// Under root the command is run through runuser, so the files it makes belong to the postgres
// user. The failure message still names the tool itself.
bool PostgresCluster::RunTool(const std::vector<std::string>& args) const {
    std::vector<std::string> command;
    if (RunsAsRoot()) command = {"runuser", "-u", "postgres", "--"};
    command.insert(command.end(), args.begin(), args.end());
    const ProgramResult result = RunProgram(command, {}, std::chrono::seconds(120));
    if (result.Status != 0) {
        std::fprintf(stderr, "PostgreSQL cluster: %s failed (%d): %s%s\n", args[0].c_str(), result.Status,
                     result.Out.c_str(), result.Err.c_str());
        return false;
    }
    return true;
}

// With -w, pg_ctl returns once the server is ready for connections or the 120 seconds are over, so
// callers can connect straight after true.
bool PostgresCluster::Start() {
    if (Running) return true;
    Running = RunTool(
        {BinFolder + "/pg_ctl", "-D", DataFolder, "-l", Folder + "/server.log", "-w", "-t", "120", "start"});
    return Running;
}

// Thaws first, as frozen processes would sit out the shutdown. When pg_ctl fails, Running stays
// true and the destructor tries again with an immediate stop.
bool PostgresCluster::Stop() {
    if (!Running) return true;
    if (Frozen) Thaw();
    if (!RunTool({BinFolder + "/pg_ctl", "-D", DataFolder, "-m", "fast", "-w", "-t", "120", "stop"}))
        return false;
    Running = false;
    return true;
}

// The postmaster, from the first line of its lock file, then each process in /proc whose parent it
// is. One level is enough, since the postmaster forks the server's processes itself. Empty when
// there is no lock file.
std::vector<pid_t> PostgresCluster::ServerProcesses() const {
    std::vector<pid_t> processes;
    std::ifstream lockFile(DataFolder + "/postmaster.pid");
    pid_t postmaster = 0;
    if (!(lockFile >> postmaster) || postmaster <= 0) return processes;
    processes.push_back(postmaster);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        // From "42 (a) b) S 7" the last bracket leaves " S 7": state S, parent 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == postmaster) processes.push_back(std::atoi(name.c_str()));
    }
    return processes;
}

void PostgresCluster::Freeze() {
    for (const pid_t process : ServerProcesses()) ::kill(process, SIGSTOP);
    Frozen = true;
}

// Lists the processes afresh; stopped ones still stand in /proc, and SIGCONT does nothing to one
// that is running.
void PostgresCluster::Thaw() {
    for (const pid_t process : ServerProcesses()) ::kill(process, SIGCONT);
    Frozen = false;
}

// libpq escapes quotes and backslashes in a value with a backslash, unlike the doubling in
// Literal. A host that starts with a slash names the socket's folder, and the port is part of the
// socket's file name.
std::string PostgresCluster::ConnInfo(const std::string& user, const std::string& password,
                                      const std::string& database) const {
    auto quoted = [](const std::string& value) {
        std::string text = "'";
        for (const char c : value) {
            if (c == '\'' || c == '\\') text += '\\';
            text += c;
        }
        return text + "'";
    };
    std::string text =
        "host=" + quoted(Folder) + " port=5432 dbname=" + quoted(database) + " user=" + quoted(user);
    if (!password.empty()) text += " password=" + quoted(password);
    return text;
}

std::string PostgresCluster::AdminConnInfo(const std::string& database) const {
    return ConnInfo(Admin, {}, database);
}

std::string PostgresCluster::Execute(const std::string& sql, const std::string& database) const {
    try {
        pqxx::connection connection(AdminConnInfo(database));
        // No transaction block is opened, because CREATE DATABASE refuses to run inside one.
        pqxx::nontransaction work(connection);
        work.exec(sql);
        return {};
    } catch (const std::exception& error) {
        std::fprintf(stderr, "PostgreSQL cluster: %s\n", error.what());
        // An empty result means success, so an error without text must still return something.
        return error.what()[0] ? error.what() : "failed";
    }
}

std::optional<std::string> PostgresCluster::QueryValue(const std::string& sql,
                                                       const std::string& database) const {
    try {
        pqxx::connection connection(AdminConnInfo(database));
        pqxx::nontransaction work(connection);
        const pqxx::result result = work.exec(sql);
        if (result.empty() || result[0][0].is_null()) return std::nullopt;
        return result[0][0].as<std::string>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "PostgreSQL cluster: %s\n", error.what());
        return std::nullopt;
    }
}

bool PostgresCluster::CreateDatabase(const std::string& name) const {
    return Execute("CREATE DATABASE " + Identifier(name)).empty();
}

bool PostgresCluster::CreateLogin(const std::string& name, const std::string& password,
                                  const std::vector<std::string>& memberOf) const {
    std::string sql = "CREATE ROLE " + Identifier(name) + " LOGIN PASSWORD " + Literal(password);
    // For roles a and b this adds: IN ROLE "a", "b".
    for (size_t i = 0; i < memberOf.size(); ++i)
        sql += (i == 0 ? " IN ROLE " : ", ") + Identifier(memberOf[i]);
    return Execute(sql).empty();
}

}  // namespace pellor::test
