/*
 * Turns the user's libpq connection string into the form the store connects with, and builds a
 * description for messages. PrepareConnection has libpq parse the string, collects the passwords
 * to hide, works out the connection timeout, adds defaults for keys the user left out, and writes
 * the result back as quoted pairs. WithoutSecrets masks the description, and callers can apply it
 * with the returned Secrets to other texts. No connection is made here, but the environment is
 * read during the call.
 */
#include "connection_settings.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <map>

namespace pellor::records {
namespace {

// Probes that make a silent peer (a pulled cable, a stopped server's host)
// show within about ten seconds instead of the system's two hours.
const std::map<std::string, std::string> LinkDefaults = {
    {"keepalives", "1"},       {"keepalives_idle", "5"},      {"keepalives_interval", "2"},
    {"keepalives_count", "2"}, {"tcp_user_timeout", "10000"}, {"application_name", "pellor"},
};

// In a libpq value a backslash escapes a quote or another backslash. Without it a quote would end
// the value early and the rest would be read as further keys.
std::string Quoted(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::optional<ConnectionSettings> PrepareConnection(const std::string& conninfo,
                                                    std::chrono::seconds connectTimeout,
                                                    std::string& problem) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (!options) {
        // The parser's message is freed unread, because it can quote a part of the string.
        PQfreemem(parseError);
        problem =
            "the connection string is not valid (not shown, as it may hold a password): give a "
            "postgresql:// URI or key=value pairs";
        return std::nullopt;
    }
    PQfreemem(parseError);

    std::map<std::string, std::string> given;
    // The parser sets values only for keys in the string and mixes in no defaults, so given holds
    // just what the user wrote.
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        if (option->val) given[option->keyword] = option->val;
    PQconninfoFree(options);

    ConnectionSettings settings;
    for (const char* passwordVariable : {"PGPASSWORD"})
        if (const char* value = std::getenv(passwordVariable); value && *value)
            settings.Secrets.push_back(value);
    if (const auto password = given.find("password"); password != given.end() && !password->second.empty())
        settings.Secrets.push_back(password->second);

    settings.ConnectTimeout = connectTimeout;
    const auto givenTimeout = given.find("connect_timeout");
    const char* timeoutVariable = std::getenv("PGCONNECT_TIMEOUT");
    if (givenTimeout != given.end())
        settings.ConnectTimeout = std::chrono::seconds(std::atoi(givenTimeout->second.c_str()));
    else if (timeoutVariable)
        settings.ConnectTimeout = std::chrono::seconds(std::atoi(timeoutVariable));
    // libpq's rule: below zero is none, and one second is two.
    if (settings.ConnectTimeout.count() < 0) settings.ConnectTimeout = std::chrono::seconds(0);
    if (settings.ConnectTimeout.count() == 1) settings.ConnectTimeout = std::chrono::seconds(2);

    std::map<std::string, std::string> effective = given;
    // emplace leaves a key that is already there: a user's keepalives_idle=30 stays 30.
    for (const auto& [key, value] : LinkDefaults) effective.emplace(key, value);
    // A connect_timeout in the string would beat the variable in libpq, so the caller's value goes
    // in only when the variable is not set.
    if (!std::getenv("PGCONNECT_TIMEOUT"))
        effective.emplace("connect_timeout", std::to_string(connectTimeout.count()));
    for (const auto& [key, value] : effective) {
        if (!settings.ConnInfo.empty()) settings.ConnInfo += ' ';
        settings.ConnInfo += key + "=" + Quoted(value);
    }

    // Looks a value up for the description alone: first the string, then the environment. An empty
    // value in the string counts as not given.
    auto part = [&given](const char* key, const char* variable) {
        if (const auto found = given.find(key); found != given.end() && !found->second.empty())
            return found->second;
        const char* value = std::getenv(variable);
        return std::string(value ? value : "");
    };
    const std::string user = part("user", "PGUSER");
    const std::string database = part("dbname", "PGDATABASE");
    std::string host = part("host", "PGHOST");
    if (host.empty()) host = part("hostaddr", "PGHOSTADDR");
    const std::string port = part("port", "PGPORT");
    const std::string service = part("service", "PGSERVICE");
    std::string description;
    auto add = [&description](const std::string& text) {
        if (!description.empty()) description += ", ";
        description += text;
    };
    if (!service.empty()) add("service " + service);
    if (!user.empty()) add("user " + user);
    if (!database.empty()) add("database " + database);
    // Host and port share one phrase: port 5432 alone gives "on the default host:5432".
    if (!host.empty() || !port.empty())
        add("on " + (host.empty() ? std::string("the default host") : host) +
            (port.empty() ? "" : ":" + port));
    settings.Description = description.empty() ? "the default database" : description;
    // A password may turn up in another value too, such as a user name equal to it.
    settings.Description = WithoutSecrets(settings.Description, settings.Secrets);
    return settings;
}

std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // An empty secret would match everywhere, and the loop below would insert asterisks
        // without end.
        if (secret.empty()) continue;
        // The search goes on behind the three asterisks just written, so a secret that is itself
        // an asterisk cannot loop for ever.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    std::string oneLine;
    bool pendingSpace = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // White space is held back until the next visible character, so a run becomes one
            // space and none is left at either end.
            pendingSpace = !oneLine.empty();
            continue;
        }
        if (pendingSpace) oneLine += ' ';
        pendingSpace = false;
        oneLine += c;
    }
    return oneLine;
}

}  // namespace pellor::records
