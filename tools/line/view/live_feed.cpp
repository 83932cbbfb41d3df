#include "live_feed.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <set>

#include "attempt_json.h"
#include "connection_settings.h"
#include "store_queries.h"
#include "view_json.h"
#include "view_source.h"

namespace pellor::line::view {
namespace {

using namespace std::chrono_literals;

// The channels the stations' triggers announce on.
constexpr const char* LiveChannel = "pellor_live";
constexpr const char* AttemptsChannel = "pellor_attempts";
// Every live row is read again this often: silence shows without a word
// from its station.
constexpr auto SweepPeriod = 5s;
// The longest a read may take, waits for a lock included: Stop waits for
// the read under way.
constexpr const char* StatementTimeoutMs = "3000";
constexpr auto FirstBackoff = 1s;
constexpr auto LongestBackoff = 30s;
// How many ids of a station's attempts are kept as already sent.
constexpr size_t AttemptsRemembered = 100;

// A notification's payload, kept for after the wait: rows are read outside
// libpq's notification handling.
class KeyReceiver : public pqxx::notification_receiver {
public:
    KeyReceiver(pqxx::connection_base& connection, const std::string& channel, std::set<std::string>& keys)
        : pqxx::notification_receiver(connection, channel), Keys(keys) {}
    void operator()(const std::string& payload, int) override { Keys.insert(payload); }

private:
    std::set<std::string>& Keys;
};

}  // namespace

LiveFeed::LiveFeed(const std::string& conninfo, EventHub& hub, Say say) : Hub(hub), Tell(std::move(say)) {
    if (const std::optional<records::ConnectionSettings> settings =
            records::PrepareConnection(conninfo, std::chrono::seconds(5), SettingsProblem)) {
        ConnInfo = settings->ConnInfo;
        Where = settings->Description;
        Secrets = settings->Secrets;
    }
}

LiveFeed::~LiveFeed() { Stop(); }

void LiveFeed::Start() {
    if (ConnInfo.empty()) {
        Tell("live updates: cannot read the connection string: " + SettingsProblem);
        {
            const std::lock_guard<std::mutex> lock(StopGuard);
            Tried = true;
        }
        StopAsked.notify_all();
        return;
    }
    Thread = std::thread([this] { Run(); });
}

void LiveFeed::Stop() {
    {
        const std::lock_guard<std::mutex> lock(StopGuard);
        Stopping = true;
    }
    StopAsked.notify_all();
    if (Thread.joinable()) Thread.join();
}

bool LiveFeed::WaitUntilListening(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(StopGuard);
    StopAsked.wait_for(lock, timeout, [this] { return Listening || Tried || Stopping; });
    return Listening;
}

bool LiveFeed::Pause(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(StopGuard);
    return !StopAsked.wait_for(lock, wait, [this] { return Stopping.load(); });
}

void LiveFeed::Run() {
    std::chrono::milliseconds backoff = FirstBackoff;
    bool lossTold = false;
    while (!Stopping) {
        try {
            pqxx::connection connection(ConnInfo);
            connection.set_variable("statement_timeout", StatementTimeoutMs);
            if (lossTold) Tell("live updates: the line's database (" + Where + ") is back");
            lossTold = false;
            backoff = FirstBackoff;
            Follow(connection);
        } catch (const std::exception& error) {
            if (!lossTold && !Stopping)
                Tell("live updates: no line database (" + Where +
                     "): " + records::WithoutSecrets(error.what(), Secrets) + "; trying again");
            lossTold = true;
        }
        {
            const std::lock_guard<std::mutex> lock(StopGuard);
            Tried = true;
        }
        StopAsked.notify_all();
        if (Stopping || !Pause(backoff)) break;
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, LongestBackoff);
    }
}

void LiveFeed::Follow(pqxx::connection_base& connection) {
    std::set<std::string> changedUnits;
    std::set<std::string> changedStations;
    KeyReceiver units(connection, LiveChannel, changedUnits);
    KeyReceiver attempts(connection, AttemptsChannel, changedStations);
    // Listening from here on: the state read next misses nothing. Browsers
    // that watched before may have missed events, so they start afresh.
    Hub.DropAll();
    Known.clear();
    AttemptsSent.clear();
    {
        pqxx::read_transaction work(connection);
        if (!HasLiveUnits(work))
            Tell("live updates: the line's database has no live rows yet (db migrate adds them)");
    }
    Sweep(connection, false);
    {
        const std::lock_guard<std::mutex> lock(StopGuard);
        Listening = true;
    }
    StopAsked.notify_all();
    auto nextSweep = std::chrono::steady_clock::now() + SweepPeriod;
    while (!Stopping) {
        connection.await_notification(0, 250000);
        // Taken out first: the receivers add what arrives during a read as
        // its transaction ends, to the sets for the next round.
        for (const std::string& key : std::exchange(changedUnits, {})) UpdateUnit(connection, key);
        for (const std::string& station : std::exchange(changedStations, {}))
            UpdateAttempts(connection, station);
        if (std::chrono::steady_clock::now() >= nextSweep) {
            Sweep(connection, true);
            nextSweep = std::chrono::steady_clock::now() + SweepPeriod;
        }
    }
}

void LiveFeed::Sweep(pqxx::connection_base& connection, bool publish) {
    std::vector<LiveUnit> rows;
    {
        pqxx::read_transaction work(connection);
        if (!HasLiveUnits(work)) return;
        rows = ReadLiveUnits(work);
    }
    std::map<std::pair<std::string, std::string>, LiveUnit> now;
    for (LiveUnit& unit : rows) {
        const auto key = std::pair(unit.Station, unit.Port);
        const auto known = Known.find(key);
        if (publish && (known == Known.end() || known->second != unit))
            Hub.Publish(EventText("live", LiveUnitJson(unit)));
        now.emplace(key, std::move(unit));
    }
    for (const auto& [key, unit] : Known)
        if (publish && !now.count(key))
            Hub.Publish(EventText("live", RemovedUnitJson(key.first, key.second)));
    Known = std::move(now);
}

void LiveFeed::UpdateUnit(pqxx::connection_base& connection, const std::string& key) {
    const size_t tab = key.find('\t');
    if (tab == std::string::npos) return;
    const std::string station = key.substr(0, tab);
    const std::string port = key.substr(tab + 1);
    std::optional<LiveUnit> unit;
    {
        pqxx::read_transaction work(connection);
        unit = ReadLiveUnit(work, station, port);
    }
    const auto known = Known.find(std::pair(station, port));
    if (!unit) {
        // Also when never seen: a unit that came and went between two
        // sweeps may still be on a page read meanwhile.
        if (known != Known.end()) Known.erase(known);
        Hub.Publish(EventText("live", RemovedUnitJson(station, port)));
        return;
    }
    if (known != Known.end() && known->second == *unit) return;
    Hub.Publish(EventText("live", LiveUnitJson(*unit)));
    Known[std::pair(station, port)] = std::move(*unit);
}

void LiveFeed::UpdateAttempts(pqxx::connection_base& connection, const std::string& station) {
    std::vector<records::AttemptRecord> latest;
    {
        pqxx::read_transaction work(connection);
        latest = ReadLatestAttempts(work, station, LastResultsShown);
    }
    std::deque<std::string>& sent = AttemptsSent[station];
    // Oldest first, so that a page that adds each at the top keeps them in order.
    for (auto attempt = latest.rbegin(); attempt != latest.rend(); ++attempt) {
        if (std::find(sent.begin(), sent.end(), attempt->AttemptId) != sent.end()) continue;
        Hub.Publish(EventText("attempt", records::AttemptJson(*attempt)));
        sent.push_back(attempt->AttemptId);
        if (sent.size() > AttemptsRemembered) sent.pop_front();
    }
}

}  // namespace pellor::line::view
