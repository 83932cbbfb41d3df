// pellor-line serve as a browser meets it: the real program on a free port,
// against the throwaway cluster and a real journal, read with cpp-httplib's
// client. The pages with their data, the event stream, escaping, the
// headers, the parameters refused, and secrets kept out of every output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "event_hub.h"
#include "journal.h"
#include "journal_source.h"
#include "line_fixture.h"
#include "live_feed.h"
#include "markup.h"
#include "program_run.h"
#include "record_fixtures.h"
#include "release_store.h"
#include "store_queries.h"
#include "test_files.h"
#include "view_charts.h"
#include "view_model.h"
#include "view_pages.h"
#include "view_parameters.h"
#include "view_server.h"

namespace pellor::test {
namespace {

using namespace std::chrono_literals;
namespace view = line::view;

// pellor-line serve as a child: its address from its first line, its log
// drained all along so that it never blocks on a full pipe.
class ServedView {
public:
    // untilServing false: returns at once, without waiting for the address.
    explicit ServedView(const std::vector<std::string>& args, const std::string& listen = "127.0.0.1:0",
                        bool untilServing = true) {
        // The caller's arguments land between "serve" and "--listen", so a test names only its
        // source: a connection string, or --journal with a path. Port 0 in the default address
        // lets the system choose a free port, and the first output line then tells which one.
        std::vector<std::string> command = {PELLOR_LINE_PATH, "serve"};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), {"--listen", listen});
        // libpq takes from these variables whatever a connection string leaves out. The child is
        // given its own values, so that the settings of the shell that runs the tests do not
        // decide which database it reaches.
        const SpawnedChild child =
            SpawnChild(command, {{"PGPASSWORD", ""}, {"PGSERVICE", ""}, {"PGHOST", ""}, {"PGUSER", ""}});
        Child = child.Pid;
        // The thread takes copies of both descriptors, since the child variable is gone once the
        // constructor returns; Read closes them. It starts in the constructor's body, when Guard
        // and the texts it uses are already built although they are declared after Drain.
        Drain = std::thread([this, out = child.Out, err = child.Err] { Read(out, err); });
        if (!untilServing) return;
        // The closing slash and line end are part of the pattern because a read may stop in the
        // middle of the number: a text ending in ":43" does not match yet, and once "211/" and the
        // line end follow, the port is 43211.
        const std::regex serving(R"(serving http://[^/]+:(\d+)/\n)");
        // The wait also ends when the child has closed both its outputs, so a server that refuses
        // to start does not cost the full Patience. Port is then still 0, which is why the tests
        // assert that it is above 0 and print Err() if not.
        WaitUntil(
            [&] {
                const std::lock_guard<std::mutex> lock(Guard);
                std::smatch found;
                if (std::regex_search(OutText, found, serving)) Port = std::stoi(found[1]);
                return Port > 0 || Ended;
            },
            Patience);
    }
    ~ServedView() {
        // A set Status means that the child has been reaped and that its number may belong to
        // another process by now, so the signal goes only to a child not yet waited for.
        if (Child > 0 && !Status) {
            kill(Child, SIGKILL);
            Wait();
        }
        // The child's end closes the pipes, which lets Read finish. The join must come before the
        // members go, as the thread still uses Guard and both texts.
        if (Drain.joinable()) Drain.join();
    }

    // Written by the constructor alone; it stays 0 if the address never came or was not waited
    // for.
    int Port = 0;
    pid_t Pid() const { return Child; }

    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", Port);
        client.set_read_timeout(30, 0);
        return client;
    }
    // The language is sent with each request, so the English words that the tests look for do not
    // depend on a default. An empty Result means that no answer came at all; an error status is
    // still an answer.
    httplib::Result Get(const std::string& path, const std::string& acceptLanguage = "en-US") const {
        return Client().Get(path, httplib::Headers{{"Accept-Language", acceptLanguage}});
    }
    // SIGTERM, then its exit status.
    std::optional<int> Stop() {
        // Wait gives no value if the child outlives Patience, so a test that expects 0 fails for a
        // hang as well as for a bad exit status. Call it before the child is reaped, since the
        // signal goes to the bare process number.
        kill(Child, SIGTERM);
        return Wait();
    }
    // Whether it blocks SIGTERM, as Serve does before anything else: a
    // signal from then on waits for the server's own handling.
    bool BlocksStopSignals() const {
        std::ifstream status("/proc/" + std::to_string(Child) + "/status");
        // The mask is hexadecimal with signal n at bit n - 1. SIGTERM is 15, so bit 14 is tested:
        // a mask of 4000 has it set, and one of 2000 has not. The seven characters skipped are
        // "SigBlk:", and the tab after them is passed over by stoull.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        return false;
    }
    bool Running() {
        if (Status) return false;
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs. When it has ended, this call reaps
        // it, which works only once, so the status is kept for a later Stop or for the destructor.
        if (waitpid(Child, &status, WNOHANG) != Child) return true;
        // A death by signal is told as 128 plus its number, as shells do: SIGTERM's default action
        // gives 143 and SIGKILL 137. Neither can be mistaken for the clean exit 0.
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    std::string Out() {
        // The text is copied under the lock, because the draining thread may be appending to it at
        // the same moment.
        const std::lock_guard<std::mutex> lock(Guard);
        return OutText;
    }
    std::string Err() {
        const std::lock_guard<std::mutex> lock(Guard);
        return ErrText;
    }

private:
    void Read(int out, int err) {
        // One poll watches both pipes, so a child that writes much to one while the other is
        // silent is still drained. A descriptor of -1 marks a pipe that is done; poll passes over
        // it, and the loop ends when both are.
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (poll(fds, 2, 1000) < 0) break;
            for (pollfd& fd : fds) {
                // Any event leads to a read, not POLLIN alone: a pipe whose writer has gone may
                // report only POLLHUP, and the read that then returns 0 is what closes it here.
                if (fd.fd < 0 || fd.revents == 0) continue;
                char buffer[4096];
                const ssize_t got = read(fd.fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(fd.fd);
                    fd.fd = -1;
                    continue;
                }
                // Held for the append only. Locking around poll or read would keep Out, Err and
                // the constructor's wait from the texts for as long as the child is silent.
                const std::lock_guard<std::mutex> lock(Guard);
                (&fd == &fds[0] ? OutText : ErrText).append(buffer, static_cast<size_t>(got));
            }
        }
        // Both pipes are at their end, which the constructor's wait takes as a sign that no
        // address will come any more.
        const std::lock_guard<std::mutex> lock(Guard);
        Ended = true;
    }
    std::optional<int> Wait() {
        // waitpid has no time limit of its own, so it is asked every 20 ms without blocking until
        // the deadline. A status already kept, by Running for example, skips the loop and is
        // returned at once.
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (!Status && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(Child, &status, WNOHANG) == Child)
                Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(20ms);
        }
        return Status;
    }

    pid_t Child = -1;
    // Empty until the child is reaped. Only the test's own thread touches it, so it needs no lock,
    // unlike OutText, ErrText and Ended, which the draining thread writes under Guard.
    std::optional<int> Status;
    std::thread Drain;
    std::mutex Guard;
    std::string OutText;
    std::string ErrText;
    bool Ended = false;
};

// Two ways out of a page's text: the first value opens an element of its own, the second first
// closes a quoted attribute and then a tag. A page must hold against both, wherever it puts a unit
// id or a cause.
const std::string HostileUnit = "<script>alert('unit')</script>";
const std::string HostileCause = "\"><img src=x onerror=alert(1)>";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The piece of a page from the first "<table class=\"NAME\"" to its end.
std::string TableOf(const std::string& page, const std::string& name) {
    // The search stops short of the tag's end, so that a table may carry further attributes after
    // its class.
    const size_t start = page.find("<table class=\"" + name + "\"");
    // A missing table gives an empty piece, so a check on it fails with a message; passing npos on
    // to substr would throw instead.
    if (start == std::string::npos) return {};
    const size_t end = page.find("</table>", start);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Nothing is seeded by itself: each test calls the Seed methods it needs, in most cases before it
// starts a ServedView. Station() and Viewer() give the connection strings of the two kinds of
// login, so rows are written as a station and read as the viewer.
class ViewTest : public LineTest {
protected:
    // A line's morning: station-1 fails a unit and passes it on the second
    // try, passes a K15 from a release, and has a unit in progress;
    // station-2 fails a unit whose texts are hostile.
    // Now, or just after midnight UTC the day's start: attempts up to ten
    // minutes before it are on the day the yield page is asked for.
    records::UtcMoment SeedMoment() {
        using namespace std::chrono;
        records::UtcMoment now = records::UtcNow();
        // At 00:04 UTC ten minutes earlier is 23:54 of the day before, so now moves back to 00:00
        // and the attempts fall at 23:50 to 23:56, all on that day. At noon both moments share a
        // day and now stays as it is.
        if (floor<days>(now - minutes(10)) != floor<days>(now)) now = floor<days>(now);
        // Computed after now may have moved, so the page asked for is the day on which the
        // attempts lie. A test must therefore seed before it uses SeededYield.
        SeededYield = "/yield?day=" + view::DayText(floor<days>(now - minutes(10)));
        return now;
    }

    std::vector<records::AttemptRecord> Seed() {
        using namespace std::chrono;
        // All four on one UTC day, the day the yield page is asked for: just
        // after midnight they go to the end of the day before.
        const records::UtcMoment now = SeedMoment();
        std::vector<records::AttemptRecord> one;
        records::AttemptRecord failed = FullRecord("station-1", 1);
        failed.Started = now - minutes(10);
        failed.Ended = failed.Started + seconds(30);
        records::AttemptRecord retried = FullRecord("station-1", 2);
        // The same unit id is what makes this a second try: the unit fails its first pass and
        // passes in the end. It also gives the unit page two rows for one id.
        retried.UnitId = failed.UnitId;
        retried.Started = now - minutes(8);
        retried.Ended = retried.Started + seconds(30);
        retried.Result = records::AttemptResult::Succeeded;
        retried.Cause.clear();
        retried.CauseText.clear();
        records::AttemptRecord released = FullRecord("station-1", 3);
        // The product and release that SeedRelease adds as version 123, so the Releases page can
        // count a unit for it. The attempt names its release by text and can be stored without
        // that release being there, as the tests that call only Seed show.
        released.Product = "K15";
        released.Release = "K15@1.23";
        released.Started = now - minutes(6);
        released.Ended = released.Started + seconds(30);
        released.Result = records::AttemptResult::Succeeded;
        released.Cause.clear();
        released.CauseText.clear();
        one = {failed, retried, released};
        // It keeps the failed result of FullRecord, because only a failure brings its cause, here
        // a hostile one, into the yield page's table and chart of causes.
        records::AttemptRecord hostile = FullRecord("station-2", 4);
        hostile.UnitId = HostileUnit;
        hostile.Cause = HostileCause;
        hostile.CauseText = HostileCause;
        hostile.Started = now - minutes(4);
        hostile.Ended = hostile.Started + seconds(30);
        // Each batch goes through the connection of the station it names, which is why station-2's
        // attempt is not in the first batch. It joins the returned list only after both inserts,
        // for tests that write the same attempts to a journal.
        records::LineStore first(Station("station-1"));
        records::LineStore second(Station("station-2"));
        EXPECT_TRUE(first.InsertBatch(one));
        EXPECT_TRUE(second.InsertBatch({hostile}));
        one.push_back(hostile);
        return one;
    }
    std::string SeededYield = "/yield";

    void SeedLive() {
        // The row takes its station from session_user, so the login used here decides where it
        // shows. The figures are the ones looked for on the page: 40 of 100 blocks, and 11520
        // bytes a second written as 11,520 B/s.
        pqxx::connection station(Station("station-1"));
        pqxx::work work(station);
        work.exec0(
            "INSERT INTO live_units (station, port, attempt_id, unit_id, product, release, state, "
            "blocks_done, "
            "blocks_total, bytes_per_second, state_since, started_at) VALUES (session_user, 'COM5', "
            "gen_random_uuid(), 'SN-live', 'K25 MainBoard', NULL, 'downloading', 40, 100, 11520, now(), "
            "now())");
        work.commit();
    }

    void SeedRelease() {
        // Two people, so that the page has different names for who added a release and who
        // approved it. Logins belong to the whole PostgreSQL cluster and not to one database, so
        // the test's database name is made part of theirs to keep tests apart.
        ASSERT_TRUE(Cluster->CreateLogin("alice-" + Database, "alice-pw", {records::ReleaseManagerRole}));
        ASSERT_TRUE(Cluster->CreateLogin("bob-" + Database, "bob-pw", {records::ReleaseManagerRole}));
        records::LineStore alice(Cluster->ConnInfo("alice-" + Database, "alice-pw", Database));
        records::LineStore bob(Cluster->ConnInfo("bob-" + Database, "bob-pw", Database));
        int64_t id = 0;
        ASSERT_TRUE(
            records::ReleaseStore(alice).Add("K15", 123, "K15hostfrimwareV123.bin", {1, 2, 3}, "", id));
        ASSERT_TRUE(records::ReleaseStore(bob).Approve(id));
        // Added but not approved, so that the page has a draft beside the approved release.
        int64_t draft = 0;
        ASSERT_TRUE(
            records::ReleaseStore(alice).Add("K15", 124, "K15hostfrimwareV124.bin", {4, 5}, "", draft));
    }
};

TEST_F(ViewTest, EachPageServesTheLinesData) {
    Seed();
    SeedLive();
    SeedRelease();
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();

    const auto line = view.Get("/line");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->status, 200);
    EXPECT_EQ(line->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The classes and data attributes are checked along with the words, so a renamed hook fails
    // here even if the page reads the same. The data come from both seeds: the COM5 row from
    // SeedLive, the last results from Seed.
    for (const char* part :
         {"<html lang=\"en-US\">", "<nav class=\"pages\">",
          "<section class=\"station\" data-station=\"station-1\">",
          "<section class=\"station\" data-station=\"station-2\">",
          "<tr class=\"unit\" data-port=\"COM5\" data-state=\"downloading\" data-silent=\"false\"",
          "<td class=\"unit-id\">SN-live</td>", "<td class=\"rate\">11,520 B/s</td>",
          "<progress class=\"unit-progress\" value=\"40\" max=\"100\">", "<table class=\"last-results\">",
          "<tr class=\"attempt\" data-result=\"failed\"", "<tr class=\"attempt\" data-result=\"succeeded\"",
          "<time datetime=\"", "<script src=\"/static/view.js\" defer></script>"})
        EXPECT_TRUE(Has(line->body, part)) << part;

    const auto api = view.Get("/api/line");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 200);
    // With exceptions off, text that is not JSON gives a discarded value, which is no object. The
    // next assertion then prints the body instead of the test ending in a throw.
    const nlohmann::json state = nlohmann::json::parse(api->body, nullptr, false);
    ASSERT_TRUE(state.is_object()) << api->body;
    // Station-1 comes first with its live unit and its three attempts. Station-2 has no live row
    // and is listed for its one recorded attempt.
    ASSERT_EQ(state["stations"].size(), 2u);
    EXPECT_EQ(state["stations"][0]["station"], "station-1");
    ASSERT_EQ(state["stations"][0]["units"].size(), 1u);
    EXPECT_EQ(state["stations"][0]["units"][0]["blocks_done"], 40);
    EXPECT_EQ(state["stations"][0]["units"][0]["silent"], false);
    EXPECT_EQ(state["stations"][0]["last_results"].size(), 3u);

    // The unit that failed and then passed: first pass 0 of 1, final 1 of 1;
    // of station-1's three units two passed at once.
    const auto yield = view.Get(SeededYield);
    ASSERT_TRUE(yield);
    EXPECT_EQ(yield->status, 200);
    // Station-1's three attempts belong to two units, the retried one and the K15. Only the K15
    // passed at its first attempt, which makes 1 of 2 or 50.0 %, and both had passed in the end, 2
    // of 2 or 100.0 %.
    const std::string byStation = TableOf(yield->body, "yield-by-station");
    EXPECT_TRUE(
        Has(byStation, "data-key=\"station-1\"><th scope=\"row\">station-1</th><td class=\"units\">2</td>"))
        << byStation;
    EXPECT_TRUE(Has(byStation, "50.0 % <span class=\"count\">(1/2)</span>")) << byStation;
    EXPECT_TRUE(Has(byStation, "100.0 % <span class=\"count\">(2/2)</span>")) << byStation;
    const std::string byProduct = TableOf(yield->body, "yield-by-product");
    EXPECT_TRUE(Has(byProduct, "data-key=\"K15\"><th scope=\"row\">K15</th><td class=\"units\">1</td>"))
        << byProduct;
    EXPECT_TRUE(Has(yield->body, "<svg class=\"pareto\"")) << yield->body;
    EXPECT_TRUE(Has(yield->body, "data-cause=\"no_response\"")) << yield->body;

    const auto throughput = view.Get("/throughput");
    ASSERT_TRUE(throughput);
    EXPECT_EQ(throughput->status, 200);
    EXPECT_TRUE(Has(throughput->body, "<svg class=\"throughput\""));
    EXPECT_TRUE(Has(throughput->body, "<g class=\"station series-0\" data-station=\"station-1\">"));
    // Station-1 made three attempts, one of them a failure, so a total of 2 shows that the table
    // does not simply count its attempts.
    EXPECT_TRUE(Has(TableOf(throughput->body, "throughput-totals"), "<td class=\"total\">2</td>"));

    const auto form = view.Get("/unit");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    EXPECT_TRUE(Has(form->body, "<form class=\"unit-search\"") && Has(form->body, "<input name=\"q\""));
    const auto unit = view.Get("/unit?q=SN-100001");
    ASSERT_TRUE(unit);
    const std::string attempts = TableOf(unit->body, "attempts");
    // Rows are counted by their opening tag, each search starting one character after the last
    // find. Two are expected, the failed attempt and the retry that was given the same unit id.
    size_t rows = 0;
    for (size_t at = attempts.find("<tr class=\"attempt\""); at != std::string::npos;
         at = attempts.find("<tr class=\"attempt\"", at + 1))
        ++rows;
    EXPECT_EQ(rows, 2u) << attempts;
    EXPECT_TRUE(Has(attempts,
                    "<td class=\"release\">2026.12</td><td class=\"version-before\">1.23</td>"
                    "<td class=\"version-after\">2.4</td>"))
        << attempts;
    // An adapter finds its attempts as well as a unit id does.
    const auto adapter =
        view.Get("/unit?q=" + httplib::detail::encode_query_param(
                                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XY3-if00-port0"));
    ASSERT_TRUE(adapter);
    EXPECT_TRUE(Has(TableOf(adapter->body, "attempts"), "<td class=\"release\">K15@1.23</td>"))
        << adapter->body;

    const auto releases = view.Get("/releases");
    ASSERT_TRUE(releases);
    EXPECT_EQ(releases->status, 200);
    const std::string table = TableOf(releases->body, "releases");
    EXPECT_TRUE(Has(table, "<tr class=\"release\" data-state=\"approved\"")) << table;
    EXPECT_TRUE(Has(table, "<tr class=\"release\" data-state=\"draft\"")) << table;
    EXPECT_TRUE(Has(table, "<td class=\"added-by\">alice-" + Database)) << table;
    EXPECT_TRUE(Has(table, "<td class=\"approved-by\">bob-" + Database)) << table;
    EXPECT_TRUE(Has(table, "<td class=\"units-flashed\">1</td>")) << table;

    const auto root = view.Get("/");
    ASSERT_TRUE(root);
    // cpp-httplib's client does not follow redirects unless told to, so the redirect itself can be
    // checked here.
    EXPECT_EQ(root->status, 302);
    EXPECT_EQ(root->get_header_value("Location"), "/line");

    // A clean stop is part of the test, and the log is read only after it.
    EXPECT_EQ(view.Stop(), 0);
    EXPECT_TRUE(Has(view.Err(), "GET /line 200")) << view.Err();
}

TEST_F(ViewTest, PagesFollowTheBrowsersLanguage) {
    Seed();
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    // The weight decides, not the order: "en;q=0.5, zh;q=0.6" gives Chinese although English
    // stands first. A language without pages is passed over, so fr-FR leaves the choice to zh-Hans
    // at 0.3, and a weight of 0 rules a language out. A weight that is no number does not choose
    // Chinese either.
    const struct {
        const char* Header;
        bool Chinese;
    } cases[] = {
        {"zh-CN,zh;q=0.9,en;q=0.8", true},
        {"en-US,en;q=0.9,zh-CN;q=0.8", false},
        {"en;q=0.5, zh;q=0.6", true},
        {"zh;q=0.5, en;q=0.6", false},
        {"fr-FR, zh-Hans;q=0.3", true},
        {"zh;q=0, en;q=0.1", false},
        {"", false},
        {"zh;q=nonsense", false},
        {"*;q=0.9, zh-TW;q=0.8", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Header);
        const auto page = view.Get("/yield", row.Header);
        ASSERT_TRUE(page);
        // The declared language and a heading in each language are checked together, so a page
        // that mixes the two, or declares one and speaks the other, fails.
        EXPECT_EQ(Has(page->body, "<html lang=\"zh-CN\">"), row.Chinese);
        EXPECT_EQ(Has(page->body, "直通率"), row.Chinese);
        EXPECT_EQ(Has(page->body, "First-pass yield"), !row.Chinese);
    }
    const auto line = view.Get("/line", "zh-CN");
    ASSERT_TRUE(line);
    EXPECT_TRUE(Has(line->body, "最近结果")) << line->body;
}

TEST_F(ViewTest, HostileValuesComeBackAsText) {
    Seed();
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    // Encoded by the library's own helper, because the angle brackets, quotes and slash would not
    // get through a query as they are. The unit page is given the hostile text twice over: as the
    // question and as the recorded unit.
    const std::string query = "/unit?q=" + httplib::detail::encode_query_param(HostileUnit);
    for (const std::string& path : {std::string("/line"), SeededYield, query}) {
        SCOPED_TRACE(path);
        const auto page = view.Get(path);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200);
        EXPECT_FALSE(Has(page->body, "<script>alert")) << page->body;
        EXPECT_FALSE(Has(page->body, "<img src=x")) << page->body;
        EXPECT_FALSE(Has(page->body, "\"><img")) << page->body;
        // The checks above would also hold for a page that left the values out, so one of them
        // must be there in escaped form. Either will do, since a page need not show both a unit's
        // id and its cause.
        EXPECT_TRUE(Has(page->body, "&lt;script&gt;alert(&#39;unit&#39;)&lt;/script&gt;") ||
                    Has(page->body, "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"))
            << page->body;
    }
    // JSON keeps the values exactly, as data.
    const auto api = view.Get("/api/line");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->get_header_value("Content-Type"), "application/json");
    const nlohmann::json state = nlohmann::json::parse(api->body, nullptr, false);
    ASSERT_TRUE(state.is_object());
    // Index 1 is station-2, whose only attempt is the hostile one. Escaping for HTML belongs to
    // the pages; JSON that carried &lt; would show a wrong label to whoever reads it as data.
    EXPECT_EQ(state["stations"][1]["last_results"][0]["unit_id"], HostileUnit);
    EXPECT_EQ(state["stations"][1]["last_results"][0]["cause_text"], HostileCause);
}

// Any label a station records up to the search's length is found by the
// unit page, exactly: control characters, right-to-left overrides and all.
TEST_F(ViewTest, EveryRecordedLabelCanBeFound) {
    // A tab, a terminal colour sequence, a right-to-left override, a label of exactly the greatest
    // length and one with a space. A label one byte longer than UnitQueryMaxBytes is refused with
    // 400, as BadParametersAreRefusedPlainly checks, so this is the last length that must work.
    const std::vector<std::string> labels = {"SN\t7", "SN\x1b[31m8", "SN-\u202e9-gnol",
                                             std::string(view::UnitQueryMaxBytes, 'L'), "SN 10"};
    std::vector<records::AttemptRecord> attempts;
    for (size_t at = 0; at < labels.size(); ++at) {
        records::AttemptRecord attempt = FullRecord("station-1", static_cast<int>(at) + 1);
        attempt.UnitId = labels[at];
        attempts.push_back(attempt);
    }
    records::LineStore station(Station("station-1"));
    ASSERT_TRUE(station.InsertBatch(attempts));
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    for (const std::string& label : labels) {
        // The trace is cut to 20 bytes, as one of the labels is as long as the limit allows.
        SCOPED_TRACE(label.substr(0, 20));
        const auto page = view.Get("/unit?q=" + httplib::detail::encode_query_param(label));
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200) << page->body;
        const std::string table = TableOf(page->body, "attempts");
        size_t rows = 0;
        for (size_t at = table.find("<tr class=\"attempt\""); at != std::string::npos;
             at = table.find("<tr class=\"attempt\"", at + 1))
            ++rows;
        // Exactly one: none would mean that the label was changed on its way, and more than one
        // that the search matched loosely.
        EXPECT_EQ(rows, 1u) << table;
    }
}

TEST_F(ViewTest, BadParametersAreRefusedPlainly) {
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    // Each row gives a request and the parameter that the answer must name before a colon. Among
    // the dates are a month and a day that do not exist and one before 1970; 9999-12-31 is refused
    // because its end lies in the year 10000, while 9999-12-30 passes below. A limit must be a
    // whole number from 1 to 1000, with nothing after it and no overflow.
    const struct {
        std::string Path;
        const char* Named;
    } cases[] = {
        {"/yield?day=2026-13-01", "day"},
        {"/yield?day=2026-02-30", "day"},
        {"/yield?day=yesterday", "day"},
        {"/yield?day=1969-12-31", "day"},
        {"/yield?day=9999-12-31", "day"},
        {"/yield?day=2026-01-01&day=2026-01-02", "day"},
        {"/yield?from=25:00&to=06:00", "from"},
        {"/yield?from=08:00&to=8", "to"},
        {"/yield?from=08:00", "from and to"},
        {"/unit?q=" + std::string(view::UnitQueryMaxBytes + 1, 'x'), "q"},
        {"/unit?q=%00x", "q"},
        {"/unit?q=%FF%FE", "q"},
        {"/unit?q=SN&limit=-1", "limit"},
        {"/unit?q=SN&limit=0", "limit"},
        {"/unit?q=SN&limit=1001", "limit"},
        {"/unit?q=SN&limit=99999999999999999999999", "limit"},
        {"/unit?q=SN&limit=10abc", "limit"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Path);
        const auto response = view.Get(row.Path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(Has(response->body, std::string(row.Named) + ":")) << response->body;
    }
    // What a form sends with its optional fields left empty, and a night shift.
    for (const char* path :
         {"/yield?day=2026-12-17&from=&to=", "/yield?day=2026-12-17&from=22:00&to=06:00",
          "/yield?day=9999-12-30&from=23:59&to=23:58", "/unit?q=&limit=", "/unit?q=SN-1&limit=1000"}) {
        SCOPED_TRACE(path);
        const auto response = view.Get(path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
    // An end that is not later than the start belongs to the next day: 22:00 to 06:00 on the 17th
    // ends on the 18th at 06:00. The page shows both ends in UTC, which is where the shift can be
    // read off.
    const auto night = view.Get("/yield?day=2026-12-17&from=22:00&to=06:00");
    ASSERT_TRUE(night);
    EXPECT_TRUE(Has(night->body, "<time class=\"utc\" datetime=\"2026-12-17T22:00:00.000000Z\">"));
    EXPECT_TRUE(Has(night->body, "<time class=\"utc\" datetime=\"2026-12-18T06:00:00.000000Z\">"));
}

TEST_F(ViewTest, EveryResponseCarriesTheSecurityHeaders) {
    Seed();
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    // The list takes in each kind of answer: a redirect, pages, JSON, static files, a refused
    // parameter, an unknown path and one that tries to climb out of the static folder. A header
    // set only where pages are built would be missing on some of these.
    for (const char* path :
         {"/", "/line", "/api/line", "/yield", "/yield?day=bad", "/throughput", "/unit", "/unit?q=SN-100001",
          "/releases", "/static/view.js", "/static/view.css", "/no-such-page", "/static/../../etc/passwd"}) {
        SCOPED_TRACE(path);
        const auto response = view.Get(path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->get_header_value("Content-Security-Policy"), view::ContentSecurityPolicy);
        EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff");
        // The exact status is left to other tests; here an answer of any kind will do, except an
        // internal error.
        EXPECT_NE(response->status, 500);
    }
    // Nothing changes anything: other methods find no page.
    httplib::Client client = view.Client();
    // The exact refusal is left open, but it must be an error and carry the policy too.
    const auto posted = client.Post("/line", "x=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    EXPECT_GE(posted->status, 400);
    EXPECT_EQ(posted->get_header_value("Content-Security-Policy"), view::ContentSecurityPolicy);
    EXPECT_EQ(view.Stop(), 0);
}

// On a loopback address only requests for this machine's names are served:
// a page elsewhere could give its own name the address 127.0.0.1 (DNS
// rebinding) and read the line's records through the browser.
TEST_F(ViewTest, LoopbackServesOnlyThisMachinesNames) {
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    const std::string port = std::to_string(view.Port);
    for (const std::string& host :
         std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LocalHost", "127.0.0.1",
                                  "127.1.2.3:8080", "[::1]:" + port, "[::1]"}) {
        SCOPED_TRACE(host);
        const auto page = view.Client().Get("/line", httplib::Headers{{"Host", host}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
    }
    // Near misses: allowed names used as the beginning of a longer one, a port that is no number,
    // and the neighbours ::2 and 128.0.0.1. A check by prefix would let several of them through.
    for (const std::string& host : std::vector<std::string>{
             "evil.example", "evil.example:" + port, "127.0.0.1.evil.example:" + port,
             "localhost.evil.example", "localhost:80x", "[::2]:" + port, "128.0.0.1", ""}) {
        SCOPED_TRACE(host);
        // The check must stand before the choice of handler, since the JSON and the event stream
        // carry the same records as the page does.
        for (const char* path : {"/line", "/api/line", "/events", "/static/view.js"}) {
            SCOPED_TRACE(path);
            const auto refused = view.Client().Get(path, httplib::Headers{{"Host", host}});
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 403);
            EXPECT_EQ(refused->get_header_value("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_TRUE(Has(refused->body, "localhost")) << refused->body;
            // A short text that tells the reader to use localhost, not a page: at this size none
            // of the line's records can have come along with it.
            EXPECT_LT(refused->body.size(), 200u);
            EXPECT_EQ(refused->get_header_value("Content-Security-Policy"), view::ContentSecurityPolicy);
        }
    }
    EXPECT_EQ(view.Stop(), 0);
    EXPECT_TRUE(Has(view.Err(), "GET /line 403")) << view.Err();

    // Listening on every interface publishes the view: any name is served.
    ServedView published({Viewer()}, "0.0.0.0:0");
    ASSERT_GT(published.Port, 0) << published.Err();
    const auto page = published.Client().Get("/line", httplib::Headers{{"Host", "line-pc.example:8080"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(published.Stop(), 0);
}

// Brotli, as the library does it, takes a third of a second for the Line
// page; gzip takes a millisecond or two. What a browser weighs 0 is never used.
TEST_F(ViewTest, PagesAreCompressedWithGzipWhateverElseIsOffered) {
    Seed();
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    // In the first two rows br is offered as well, in the second at twice gzip's weight, and gzip
    // is still used. The names are matched without regard to case.
    const struct {
        const char* Offered;
        const char* Used;
    } cases[] = {
        {"gzip, deflate, br", "gzip"}, {"br;q=1.0, gzip;q=0.5", "gzip"},
        {"BR, GZIP", "gzip"},          {"br", ""},
        {"gzip;q=0, br", ""},          {"identity", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Offered);
        const auto page = view.Client().Get("/line", httplib::Headers{{"Accept-Encoding", row.Offered}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(page->get_header_value("Content-Encoding"), row.Used);
        // The client unpacks the body before the test sees it, so finding a late part of the page
        // shows that the compressed form was whole.
        EXPECT_TRUE(Has(page->body, "<section class=\"station\" data-station=\"station-2\">"));
    }
}

// The event stream as a browser holds it, collected as it arrives.
class EventWatch {
public:
    // The read timeout is long because a stream may be silent between events. The thread starts in
    // the body, after Guard, Text and Leaving are built, although they are declared below it.
    explicit EventWatch(int port) : Http("127.0.0.1", port) {
        Http.set_read_timeout(60, 0);
        Reader = std::thread([this] {
            // Called once, before the first piece of the body, so a test that has seen any text
            // may rely on the headers being there. Returning true lets the body follow.
            const httplib::ResponseHandler headers = [this](const httplib::Response& response) {
                const std::lock_guard<std::mutex> lock(Guard);
                Headers = response.headers;
                return true;
            };
            // Called for each piece as it arrives. Returning false makes the client give up the
            // request, which is how a destructor that has set Leaving ends a stream still sending.
            const httplib::ContentReceiver body = [this](const char* data, size_t length) {
                const std::lock_guard<std::mutex> lock(Guard);
                Text.append(data, length);
                return !Leaving.load();
            };
            Http.Get("/events", headers, body);
        });
    }
    ~EventWatch() {
        // Leaving comes first, so that a piece arriving now is the last one. Closing the
        // connection then wakes a reader that waits on a silent stream, and only after the join
        // may the members go.
        Leaving = true;
        Http.stop();
        Reader.join();
    }
    // Searches all the text received since the start, so an event that came before the call counts
    // too, and one split over two pieces is found once both are in. A part that may occur twice
    // therefore proves only the first.
    bool WaitFor(const std::string& part) {
        return WaitUntil([&] {
            const std::lock_guard<std::mutex> lock(Guard);
            return Text.find(part) != std::string::npos;
        });
    }
    std::string Received() {
        const std::lock_guard<std::mutex> lock(Guard);
        return Text;
    }
    httplib::Headers ReceivedHeaders() {
        const std::lock_guard<std::mutex> lock(Guard);
        return Headers;
    }

private:
    httplib::Client Http;
    std::thread Reader;
    std::mutex Guard;
    std::string Text;
    httplib::Headers Headers;
    std::atomic<bool> Leaving{false};
};

TEST_F(ViewTest, EventStreamDeliversTheStationsChanges) {
    Seed();
    SeedLive();
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    // The server says it serves once its feed listens: nothing after this is missed.
    auto watch = std::make_unique<EventWatch>(view.Port);
    // The stream's first words, which tell a browser to connect again a second after a break. Once
    // they are here the stream is open, and the changes below are made only then.
    ASSERT_TRUE(watch->WaitFor("retry: 1000\n\n")) << view.Err();
    const httplib::Headers headers = watch->ReceivedHeaders();
    EXPECT_EQ(headers.find("Content-Type")->second, "text/event-stream");
    EXPECT_EQ(headers.find("Content-Security-Policy")->second, view::ContentSecurityPolicy);

    pqxx::connection station(Station("station-1"));
    // Each statement has a transaction of its own, since PostgreSQL sends notifications only at
    // commit; changes left uncommitted would never reach the feed.
    const auto run = [&station](const std::string& sql) {
        pqxx::work work(station);
        work.exec0(sql);
        work.commit();
    };
    run("UPDATE live_units SET blocks_done = 77, state = 'downloading' WHERE port = 'COM5'");
    EXPECT_TRUE(watch->WaitFor("\"blocks_done\":77")) << watch->Received();
    EXPECT_TRUE(Has(watch->Received(), "event: live\ndata: {")) << watch->Received();

    run("UPDATE live_units SET unit_id = " + station.quote(HostileUnit) + " WHERE port = 'COM5'");
    // The value stands unescaped in the event, as in /api/line: it is data, and the page has to
    // write it as text.
    EXPECT_TRUE(watch->WaitFor("\"unit_id\":\"<script>alert('unit')</script>\"")) << watch->Received();

    // The unit ends: its row goes, and the attempt arrives.
    run("DELETE FROM live_units WHERE port = 'COM5'");
    EXPECT_TRUE(watch->WaitFor("{\"port\":\"COM5\",\"removed\":true,\"station\":\"station-1\"}"))
        << watch->Received();
    records::AttemptRecord ended = FullRecord("station-1", 9);
    ended.UnitId = "SN-ended";
    records::LineStore store(Station("station-1"));
    ASSERT_TRUE(store.InsertBatch({ended}));
    EXPECT_TRUE(watch->WaitFor("event: attempt\ndata: ")) << watch->Received();
    EXPECT_TRUE(watch->WaitFor("\"unit_id\":\"SN-ended\"")) << watch->Received();

    // Every data line is one JSON object.
    std::istringstream lines(watch->Received());
    // In an event stream a line end closes the data line, so one inside a value would break the
    // event in two. Parsing each data line by itself catches that.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("data: ", 0) != 0) continue;
        EXPECT_TRUE(nlohmann::json::parse(line.substr(6), nullptr, false).is_object()) << line;
    }
    // The watcher leaves first, so this stop is the plain case; the next test stops the server
    // with a watcher still there.
    watch.reset();
    EXPECT_EQ(view.Stop(), 0);
}

// SIGTERM with a page watching and a browser's idle connection: the server
// ends the stream and does not sit out the connection's keep-alive (5 s).
TEST_F(ViewTest, StopsPromptlyWithBrowsersConnected) {
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    EventWatch watch(view.Port);
    ASSERT_TRUE(watch.WaitFor("retry: 1000\n\n")) << view.Err();
    // Kept in a variable with keep-alive on, because the clients that Get makes close their
    // connection straight away. After its one page this one stays connected and silent, as a
    // browser does.
    httplib::Client idle = view.Client();
    idle.set_keep_alive(true);
    ASSERT_TRUE(idle.Get("/line"));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(view.Stop(), 0);
    // Below the 5 s keep-alive, so a server that waited for the idle connection to run out would
    // fail.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
}

// A station's journal before its first unit.
std::string EmptyJournal(const TempFolder& folder) {
    const std::string path = folder.Path() + "/journal.sqlite3";
    records::Journal journal;
    // EXPECT and not ASSERT, as the fatal form can be used only in functions that return nothing.
    // The journal is closed on return, before the server opens the file.
    EXPECT_TRUE(journal.Open(path));
    return path;
}

// Clients that send the start of a request and then its header a byte at a
// time, never ending it, as a slow attack does: each until the server
// closes it, answering or not.
class TricklingClients {
public:
    // All connect at once, as an attack's do. servedFirst: each first has a
    // page served, so that the server is certain to hold the connection
    // when its trickle starts.
    TricklingClients(int port, size_t count, bool servedFirst = false) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<pollfd> connecting;
        // The sockets do not block, so the connections are all under way at once and one that is
        // slow to be accepted does not hold back the next. EINPROGRESS is the usual reply; any
        // other error leaves the client out, and Count() tells the test about it.
        for (size_t at = 0; at < count; ++at) {
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                errno != EINPROGRESS) {
                close(socket);
                continue;
            }
            connecting.push_back({socket, POLLOUT, 0});
        }
        const std::string first = "GET /static/view.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // The header's value is begun and never ended. With servedFirst a whole request goes ahead
        // of it on the same connection, and HTTP/1.1 keeps that open for the second.
        const std::string start =
            (servedFirst ? first : "") + "GET /line HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        WaitUntil([&] {
            poll(connecting.data(), connecting.size(), 100);
            for (pollfd& waiting : connecting) {
                if (waiting.fd < 0 || waiting.revents == 0) continue;
                // poll reports a failed connection as well as a finished one, so the outcome is
                // asked of the socket itself.
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(waiting.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                // In this order: connected, the start sent whole, and, if asked for, the first
                // page answered. MSG_NOSIGNAL makes a connection closed by the server an error
                // here instead of a SIGPIPE that would end the test program.
                if (error == 0 &&
                    send(waiting.fd, start.data(), start.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(start.size()) &&
                    (!servedFirst || Answered(waiting.fd)))
                    Clients.push_back({waiting.fd, {}, false});
                else
                    close(waiting.fd);
                // Settled either way: poll passes over -1, and the wait is over when each entry is
                // -1. The socket now belongs to Clients or is closed, so the clean-up below does
                // not touch it again.
                waiting.fd = -1;
            }
            return std::all_of(connecting.begin(), connecting.end(),
                               [](const pollfd& waiting) { return waiting.fd < 0; });
        });
        for (const pollfd& waiting : connecting)
            if (waiting.fd >= 0) close(waiting.fd);
        // Set before the thread starts, as Run ends at once when it finds Open at 0. Clients keeps
        // its length from here on; Run changes only what its entries hold.
        Open = Clients.size();
        Trickle = std::thread([this] { Run(); });
    }
    ~TricklingClients() {
        // The thread must be done with the sockets before they are closed. Those that the server
        // ended are still open on this side until now, so each is closed exactly once.
        Leaving = true;
        Trickle.join();
        for (const Client& client : Clients) close(client.Socket);
    }
    size_t Count() const { return Clients.size(); }
    // Not yet closed by the server.
    size_t Connected() const { return Open; }
    // Once all are closed: how many were told their request took too long.
    size_t TimedOut() const {
        size_t count = 0;
        // The status as it stands in the answer's first line. Run writes the answers without a
        // lock, so they may be read only when Connected() is 0, after the last of them.
        for (const Client& client : Clients) count += Has(client.Answer, " 408 ") ? 1 : 0;
        return count;
    }

private:
    // Whether an answer begins on socket.
    static bool Answered(int socket) {
        std::string answer;
        WaitUntil([&] {
            pollfd wait{socket, POLLIN, 0};
            char buffer[512];
            if (poll(&wait, 1, 100) > 0) {
                const ssize_t got = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
                // Closed or failed: waiting longer brings nothing, and the comparison below
                // decides on what has come.
                if (got <= 0) return true;
                answer.append(buffer, static_cast<size_t>(got));
            }
            // Twelve characters are the length of "HTTP/1.1 200", all that is compared. The rest
            // of the page may still be on its way.
            return answer.size() >= 12;
        });
        return answer.rfind("HTTP/1.1 200", 0) == 0;
    }
    struct Client {
        int Socket;
        std::string Answer;
        bool Closed;
    };
    void Run() {
        auto nextByte = std::chrono::steady_clock::now();
        while (!Leaving && Open > 0) {
            // Built anew in each round with an entry for each client, so that both lists can be
            // walked by one index. Closed clients are entered as -1, which poll passes over.
            std::vector<pollfd> waits;
            for (const Client& client : Clients)
                waits.push_back({client.Closed ? -1 : client.Socket, POLLIN, 0});
            poll(waits.data(), waits.size(), 100);
            // The byte goes by the clock and not by the round: poll returns early when an answer
            // comes, and a byte a round would then be no slow trickle.
            const bool trickle = std::chrono::steady_clock::now() >= nextByte;
            if (trickle) nextByte += 250ms;
            for (size_t at = 0; at < Clients.size(); ++at) {
                Client& client = Clients[at];
                if (client.Closed) continue;
                bool ended = false;
                // Reading comes before sending, so that a timeout answer is taken in before a byte
                // goes to a connection that the server may have closed by then. A read of 0 is the
                // server's close, and EAGAIN only means that nothing is there yet.
                if (waits[at].revents != 0) {
                    char buffer[512];
                    const ssize_t got = recv(client.Socket, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0) client.Answer.append(buffer, static_cast<size_t>(got));
                    ended = got == 0 || (got < 0 && errno != EAGAIN);
                }
                // A client that has been answered goes on sending, as one that never reads would;
                // only a close or a failed send ends it.
                if (!ended && trickle) ended = send(client.Socket, "a", 1, MSG_NOSIGNAL) != 1;
                if (ended) {
                    client.Closed = true;
                    --Open;
                }
            }
        }
    }

    std::vector<Client> Clients;
    // Counted down by the trickling thread and read by the test, so it is atomic.
    std::atomic<size_t> Open{0};
    std::atomic<bool> Leaving{false};
    std::thread Trickle;
};

// Clients that trickle their requests hold up neither the server's stop nor
// anyone's page: a request must arrive whole within a bound, one address
// holds a bounded number of connections (its oldest waiting one closed for
// a new one), and the connections waiting cost the server no threads.
TEST(ServeCommand, StopsPromptlyWhileClientsTrickleTheirRequests) {
    TempFolder folder;
    ServedView view({"--journal", EmptyJournal(folder)});
    ASSERT_GT(view.Port, 0) << view.Err();
    // Three clients with a page served first: the server surely holds them when it is told to
    // stop, which a connection merely accepted by the system would not show.
    TricklingClients slow(view.Port, 3, true);
    ASSERT_EQ(slow.Connected(), 3u);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(view.Stop(), 0) << view.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

TEST(ServeCommand, ServesPagesWhileManyClientsTrickle) {
    TempFolder folder;
    ServedView view({"--journal", EmptyJournal(folder)});
    ASSERT_GT(view.Port, 0) << view.Err();
    TricklingClients slow(view.Port, 300);
    // Fewer than 300 would make the rest of the test weaker than it looks, so each must have
    // connected and sent its start.
    ASSERT_EQ(slow.Count(), 300u);
    // This request comes from the same address as the 300, so it gets in only if a new connection
    // is let in at the address's bound.
    const auto page = view.Get("/line");
    ASSERT_TRUE(page) << "no page while 300 clients trickle";
    EXPECT_EQ(page->status, 200);
    // Some still trickled when the page came, so it was not served merely because they had all
    // been cut off.
    EXPECT_GT(slow.Connected(), 0u);
    // Every one is cut off; those the address could hold are told why.
    ASSERT_TRUE(WaitUntil([&] { return slow.Connected() == 0; })) << slow.Connected() << " still trickling";
    EXPECT_GT(slow.TimedOut(), 0u);
    // Only a connection held until its time ran out is told 408; one closed to make room for a
    // newer one gets no such answer. There can thus be no more answers than the address may hold
    // at a time.
    EXPECT_LE(slow.TimedOut(), view::ConnectionLimits{}.PerAddress);
    EXPECT_EQ(view.Stop(), 0);
}

// The backends waiting for a lock on table, in the test's database.
int LockWaiters(const PostgresCluster& cluster, const std::string& database, const std::string& table) {
    // The holder of a lock is listed as granted and so is not counted: a result above 0 means that
    // somebody else waits. The tests use it to know that the feed is held, where a sleep would
    // only hope so.
    return std::stoi(cluster
                         .QueryValue("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = '" +
                                         table + "'::regclass",
                                     database)
                         .value_or("0"));
}

// A stop signal as soon as the server takes signals itself, before it
// listens: the library ignores a stop asked before it serves.
TEST_F(ViewTest, StopsWhenSignalledDuringStartUp) {
    TempFolder folder;
    const std::string path = folder.Path() + "/journal.sqlite3";
    {
        records::Journal journal;
        ASSERT_TRUE(journal.Open(path));
    }
    for (const std::vector<std::string>& source :
         {std::vector<std::string>{"--journal", path}, std::vector<std::string>{Viewer()}}) {
        // Twice for each source, as the moment at which the signal meets the start-up varies from
        // run to run.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(source[0] + ", round " + std::to_string(round));
            ServedView view(source, "127.0.0.1:0", false);
            // Before it blocks SIGTERM the signal's default action would end the program with 143,
            // which says nothing about its own handling. From here on the signal stays pending
            // until the server takes it.
            ASSERT_TRUE(WaitUntil([&view] { return view.BlocksStopSignals(); }));
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_EQ(view.Stop(), 0) << view.Err();
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
        }
    }
}

// The same, made certain: the server's standard output is a full pipe, so
// that it is held writing its address, just before it listens, when the
// signal comes; the pipe is read once the signal has been taken.
TEST(ServeCommand, StopsWhenSignalledJustBeforeListening) {
    TempFolder folder;
    const std::string path = folder.Path() + "/journal.sqlite3";
    {
        records::Journal journal;
        ASSERT_TRUE(journal.Open(path));
    }
    int out[2];
    // Both ends start without blocking, so that filling the pipe stops when it is full.
    // Close-on-exec keeps the originals out of the server, while the copy that dup2 makes as its
    // output stays open.
    ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    // Whole blocks first, then single bytes: a block is refused while a few bytes would still fit,
    // and any room left might take the server's short address line.
    while (write(out[1], filler.data(), filler.size()) > 0) {
    }
    while (write(out[1], "x", 1) > 0) {
    }
    // The flag belongs to the open pipe end and not to the descriptor, so clearing it here also
    // holds for the copy that the child uses. The reading end keeps its own flag and still does
    // not block.
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);  // the server's writes wait
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(PELLOR_LINE_PATH, PELLOR_LINE_PATH, "serve", "--journal", path.c_str(), "--listen",
              "127.0.0.1:0", static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit leaves without running the test
        // program's own exit handlers in the copy.
        _exit(127);
    }
    // The server must be the only writer left, or the reading end would never come to its end.
    close(out[1]);
    // Both its threads up: the one that waits for signals and the one held writing.
    const auto threads = [child] {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
        return 0;
    };
    // The kernel function in which the main thread sleeps. pipe_write there means that it is held
    // in its write to the full pipe, which no output could tell from outside.
    const auto wchan = [child] {
        std::ifstream file("/proc/" + std::to_string(child) + "/wchan");
        std::string text;
        std::getline(file, text);
        return text;
    };
    EXPECT_TRUE(WaitUntil([&] { return threads() >= 2 && wchan().find("pipe_write") != std::string::npos; }))
        << wchan();
    kill(child, SIGTERM);
    // Time for the thread that waits for signals to take this one while the main thread is still
    // held. Reading sooner could let the server start to listen first.
    std::this_thread::sleep_for(300ms);
    // Its address, and the end of its output.
    std::string said;
    const auto drained = [&] {
        char buffer[65536];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0) said.append(buffer, static_cast<size_t>(got));
        return got == 0;
    };
    int status = -1;
    // Reading and waiting go together: the server cannot end before the pipe has room for its
    // line, so waiting alone would always run out.
    const bool ended = WaitUntil(
        [&] {
            drained();
            return waitpid(child, &status, WNOHANG) == child;
        },
        5s);
    // A server that missed the signal would run on after the test, so it is killed and reaped
    // before the failure is reported.
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(out[0]);
    EXPECT_TRUE(ended) << "still serving after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The live feed's first read waits on a lock (a migration, say) while the
// server waits up to 15 s for it: a signal meanwhile still ends the server,
// within the feed's statement timeout, the lock still held.
TEST_F(ViewTest, StopsWhileTheFeedWaitsAtStartUp) {
    pqxx::connection owner(Owner());
    // The transaction is left open to the end of the test, so the lock is still held when the
    // server is told to stop. It is taken before the server starts, so that the feed's very first
    // read meets it.
    pqxx::work locked(owner);
    locked.exec0("LOCK TABLE live_units IN ACCESS EXCLUSIVE MODE");
    // The address would not come while the feed is held, so the constructor does not wait for it.
    ServedView view({Viewer()}, "127.0.0.1:0", false);
    ASSERT_TRUE(WaitUntil([&] { return LockWaiters(*Cluster, Database, "live_units") > 0; })) << view.Err();
    ASSERT_TRUE(view.Running());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(view.Stop(), 0) << view.Err();
    // Well below the 15 s that the server would wait for its feed, so the signal and not the end
    // of that wait must have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 6s);
}

// A feed's read that waits on a lock holds neither the pages nor the end:
// the server stops listening at once and exits within the feed's statement
// timeout.
TEST_F(ViewTest, StopsWhileTheFeedWaitsOnALock) {
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    pqxx::connection owner(Owner());
    pqxx::work locked(owner);
    locked.exec0("LOCK TABLE live_units IN ACCESS EXCLUSIVE MODE");
    pqxx::connection station(Station("station-1"));
    // A notification sent by hand makes the feed read the row of station-1 and COM5, its payload
    // being the two with a tab between. Outside a transaction block the statement commits by
    // itself and the notification goes out at once.
    pqxx::nontransaction(station).exec("SELECT pg_notify('pellor_live', 'station-1' || chr(9) || 'COM5')");
    ASSERT_TRUE(WaitUntil([&] { return LockWaiters(*Cluster, Database, "live_units") > 0; })) << view.Err();

    const auto asked = std::chrono::steady_clock::now();
    // Sent directly, because Stop would wait for the exit, and the test has to look at the server
    // while it is ending.
    kill(view.Pid(), SIGTERM);
    std::this_thread::sleep_for(500ms);
    httplib::Client client = view.Client();
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(1, 0);
    // No answer at all is expected. A static file needs no database, so the held lock could not be
    // the reason for the silence.
    EXPECT_FALSE(client.Get("/static/view.css")) << "still serving after SIGTERM";
    // This sends a second SIGTERM, which must not change the exit status, and then waits for the
    // end that the first one began.
    EXPECT_EQ(view.Stop(), 0) << view.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 6s);
}

// libpqxx hands the feed notifications that came during a read as that
// read's transaction ends, while the feed goes through the stations it was
// told of: one sorted before the station being read must not be lost.
TEST_F(ViewTest, EventStreamKeepsWhatArrivesWhileTheFeedReads) {
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    EventWatch watch(view.Port);
    ASSERT_TRUE(watch.WaitFor("retry: 1000\n\n")) << view.Err();

    // station-a's attempt is written under a lock that holds the feed's
    // read of station-m; its notice reaches the feed as that read ends.
    pqxx::connection owner(Owner());
    // The insert below shares this transaction, so its commit releases the feed's read and sends
    // the notice of station-a in one step. Two transactions would let the notice come before or
    // after the read instead of during it.
    pqxx::work locked(owner);
    locked.exec0("LOCK TABLE attempts IN ACCESS EXCLUSIVE MODE");
    locked.exec0(R"sql(
INSERT INTO attempts (attempt_id, station, product, port, device, by_id, usb_identity, unit_id, image_name,
                      image_size, image_sha256, started_at, ended_at, result, cause, cause_text,
                      bytes_acknowledged, resends, f_replies)
VALUES (gen_random_uuid(), 'station-a', 'K15', 'COM1', '/dev/ttyUSB0', 'by-id', 'usb', 'SN-while-reading',
        'K15hostfrimwareV1.bin', 1024, repeat('0', 64), now(), now(), 'succeeded', '', '', 1024, 0, 0))sql");
    pqxx::connection station(Station("station-1"));
    // Only the name matters: it sends the feed to read a station that sorts after station-a. When
    // the notice of station-a arrives, the walk through the stations is already past its place.
    pqxx::nontransaction(station).exec("SELECT pg_notify('pellor_attempts', 'station-m')");
    ASSERT_TRUE(WaitUntil([&] { return LockWaiters(*Cluster, Database, "attempts") > 0; })) << view.Err();
    locked.commit();

    EXPECT_TRUE(watch.WaitFor("\"unit_id\":\"SN-while-reading\"")) << watch.Received();
    EXPECT_EQ(view.Stop(), 0);
}

// The database away when the server starts, and restarted under it: the
// server starts and says so, the pages say so in their language and ask
// again by themselves, and the first page after the restart is served.
TEST_F(ViewTest, ServesThroughADatabaseOutage) {
    Seed();
    ASSERT_TRUE(Cluster->Stop());
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    // The port is there although no database is: the server serves first and connects when it can,
    // and its log says so.
    EXPECT_TRUE(Has(view.Err(), "cannot be reached yet")) << view.Err();
    for (const auto& [language, words] : {std::pair<std::string, std::string>{"en-US", "cannot be read now"},
                                          {"zh-CN", "暂时无法读取产线记录"}}) {
        SCOPED_TRACE(language);
        const auto away = view.Get("/line", language);
        ASSERT_TRUE(away);
        EXPECT_EQ(away->status, 503);
        EXPECT_EQ(away->get_header_value("Content-Type"), "text/html; charset=utf-8");
        // The header makes the browser ask again after 5 seconds without a script, so a screen
        // left on the page recovers by itself.
        EXPECT_EQ(away->get_header_value("Refresh"), "5");
        EXPECT_TRUE(Has(away->body, words)) << away->body;
    }
    ASSERT_TRUE(Cluster->Start());
    const auto back = view.Get("/line");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);

    // Stopped and started with no request in between, so the connection that the server holds is
    // dead without its knowing. The next request must notice that, connect again and still be
    // answered with 200.
    ASSERT_TRUE(Cluster->Stop());
    ASSERT_TRUE(Cluster->Start());
    for (const std::string& path : {std::string("/line"), SeededYield, std::string("/unit?q=SN-1")}) {
        SCOPED_TRACE(path);
        const auto first = view.Get(path);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200) << first->body;
        // A restart for the next path. One restart before the loop would test only the first page,
        // as its request has already renewed the connection for the others.
        ASSERT_TRUE(Cluster->Stop());
        ASSERT_TRUE(Cluster->Start());
    }
    EXPECT_EQ(view.Stop(), 0);
}

// A connection string the feed cannot read: start-up does not wait for it.
TEST(LiveFeed, UnreadableSettingsEndTheWaitAtOnce) {
    // The hub and the text are declared before the feed, so they are still there when the feed,
    // which refers to both, is taken down.
    view::EventHub hub(view::WatcherQueueLimit, view::WatcherLimit);
    std::string told;
    view::LiveFeed feed("host='unterminated", hub, [&told](const std::string& line) { told += line; });
    feed.Start();
    const auto asked = std::chrono::steady_clock::now();
    // False means that the feed does not listen. It must come within a second although 15 are
    // allowed, since no amount of waiting makes such a string readable.
    EXPECT_FALSE(feed.WaitUntilListening(15s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_TRUE(Has(told, "cannot read the connection string")) << told;
}

TEST_F(ViewTest, NoPasswordInAnyOutput) {
    Seed();
    SeedLive();
    ServedView view({Viewer()});
    ASSERT_GT(view.Port, 0) << view.Err();
    std::string bodies;
    for (const char* path : {"/line", "/api/line", "/yield", "/throughput", "/unit?q=SN-100001", "/releases",
                             "/yield?day=bad"}) {
        const auto response = view.Get(path);
        ASSERT_TRUE(response);
        bodies += response->body;
        // Headers are gathered with the bodies, since a message could repeat a connection string
        // in either. The last path is a refused request, so an error text is among them.
        for (const auto& [name, value] : response->headers) bodies += name + ": " + value + "\n";
    }
    EXPECT_EQ(view.Stop(), 0);
    for (const std::string& output : {bodies, view.Out(), view.Err()}) {
        EXPECT_FALSE(Has(output, ViewerPassword)) << output;
        // The word itself is looked for too, which catches a connection string printed with its
        // value masked.
        EXPECT_FALSE(Has(output, "password")) << output;
    }

    // A refused login says so without echoing what it was given.
    const std::string wrong = Cluster->ConnInfo("viewer", "Wr0ng-Secret-given", Database);
    const ProgramResult refused =
        RunProgram({PELLOR_LINE_PATH, "serve", wrong, "--listen", "127.0.0.1:0"}, {{"PGPASSWORD", ""}}, 60s);
    // Unlike a database that is away, a refused login ends the program, because waiting does not
    // mend it. The status is 3, apart from the 2 for bad usage.
    EXPECT_EQ(refused.Status, 3);
    EXPECT_FALSE(Has(refused.Out + refused.Err, "Wr0ng-Secret-given")) << refused.Err;
}

TEST_F(ViewTest, JournalServesTheSamePages) {
    const std::vector<records::AttemptRecord> attempts = Seed();
    TempFolder folder;
    const std::string path = folder.Path() + "/journal.sqlite3";
    {
        records::Journal journal;
        ASSERT_TRUE(journal.Open(path));
        // The very records that went to the database, so that any difference between the two
        // servers' tables comes from how they are read.
        for (const records::AttemptRecord& attempt : attempts) ASSERT_TRUE(journal.Finish(attempt));
    }
    ServedView fromStore({Viewer()});
    ServedView fromJournal({"--journal", path});
    ASSERT_GT(fromStore.Port, 0) << fromStore.Err();
    ASSERT_GT(fromJournal.Port, 0) << fromJournal.Err();

    const auto storeYield = fromStore.Get(SeededYield);
    const auto journalYield = fromJournal.Get(SeededYield);
    ASSERT_TRUE(storeYield && journalYield);
    EXPECT_EQ(journalYield->status, 200);
    // Tables are compared and not whole pages, which differ in places such as the note on live
    // progress.
    for (const char* table : {"yield-by-station", "yield-by-product", "causes"}) {
        SCOPED_TRACE(table);
        // Two missing tables would both be empty and thus equal, so the piece must hold something
        // before the comparison counts.
        EXPECT_FALSE(TableOf(journalYield->body, table).empty());
        EXPECT_EQ(TableOf(journalYield->body, table), TableOf(storeYield->body, table));
    }
    const auto storeUnit = fromStore.Get("/unit?q=SN-100001");
    const auto journalUnit = fromJournal.Get("/unit?q=SN-100001");
    ASSERT_TRUE(storeUnit && journalUnit);
    EXPECT_EQ(TableOf(journalUnit->body, "attempts"), TableOf(storeUnit->body, "attempts"));
    const auto storeThroughput = fromStore.Get("/throughput");
    const auto journalThroughput = fromJournal.Get("/throughput");
    ASSERT_TRUE(storeThroughput && journalThroughput);
    EXPECT_EQ(TableOf(journalThroughput->body, "throughput-totals"),
              TableOf(storeThroughput->body, "throughput-totals"));

    const auto line = fromJournal.Get("/line");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->status, 200);
    EXPECT_TRUE(Has(line->body, "data-live=\"false\""));
    EXPECT_TRUE(Has(line->body, "<p class=\"source-note\">Live progress needs the line&#39;s database"));
    EXPECT_EQ(TableOf(line->body, "last-results"), TableOf(fromStore.Get("/line")->body, "last-results"));
    const auto releases = fromJournal.Get("/releases");
    ASSERT_TRUE(releases);
    // A journal holds attempts and no release was added in this test, so this row can come only
    // from the release named in the K15's attempt.
    EXPECT_TRUE(Has(TableOf(releases->body, "releases"), "<th scope=\"row\">K15@1.23</th>"))
        << releases->body;
    EXPECT_TRUE(Has(TableOf(releases->body, "releases"), "<td class=\"units-flashed\">1</td>"))
        << releases->body;
    const auto events = fromJournal.Get("/yield?day=nope");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 400);
    EXPECT_EQ(fromJournal.Stop(), 0);
    EXPECT_EQ(fromStore.Stop(), 0);
}

// The same attempts in the line's database and in a journal, each served.
struct BothSources {
    BothSources(const std::string& viewer, const std::vector<records::AttemptRecord>& attempts) {
        const std::string path = Folder.Path() + "/journal.sqlite3";
        records::Journal journal;
        EXPECT_TRUE(journal.Open(path));
        // The journal is still open here when the second server starts on the same file, as on a
        // station whose program is running.
        for (const records::AttemptRecord& attempt : attempts) EXPECT_TRUE(journal.Finish(attempt));
        FromStore = std::make_unique<ServedView>(std::vector<std::string>{viewer});
        FromJournal = std::make_unique<ServedView>(std::vector<std::string>{"--journal", path});
    }
    // Declared first and so destroyed last: the folder stays until both servers have ended. The
    // servers are held by pointer because a ServedView cannot be moved, its thread pointing back
    // at it.
    TempFolder Folder;
    std::unique_ptr<ServedView> FromStore;
    std::unique_ptr<ServedView> FromJournal;
};

// More causes than the chart lists: its cumulative share is of every
// failure, so it ends short of 100 % by the failures of the causes left out.
TEST_F(ViewTest, ParetoSharesAreOfEveryFailure) {
    const records::UtcMoment now = SeedMoment();
    std::vector<records::AttemptRecord> failed;
    for (int i = 0; i < 24; ++i) {
        records::AttemptRecord attempt = FullRecord("station-1", i);
        attempt.Started = now - std::chrono::minutes(10) + std::chrono::seconds(i);
        attempt.Ended = attempt.Started + std::chrono::seconds(5);
        // 24 causes with one failure each, so only their names can order them. The added zero
        // makes that order the numeric one: cause-09 comes before cause-10, and the first twenty
        // are cause-00 to cause-19.
        attempt.Cause = (i < 10 ? "cause-0" : "cause-") + std::to_string(i);
        failed.push_back(attempt);
    }
    records::LineStore store(Station("station-1"));
    ASSERT_TRUE(store.InsertBatch(failed));
    BothSources served(Viewer(), failed);
    for (ServedView* view : {served.FromStore.get(), served.FromJournal.get()}) {
        ASSERT_GT(view->Port, 0) << view->Err();
        const auto yield = view->Get(SeededYield);
        ASSERT_TRUE(yield);
        const std::string causes = TableOf(yield->body, "causes");
        size_t rows = 0;
        for (size_t at = causes.find("<tr class=\"cause\">"); at != std::string::npos;
             at = causes.find("<tr class=\"cause\">", at + 1))
            ++rows;
        EXPECT_EQ(rows, view::CausesShown) << causes;
        EXPECT_TRUE(Has(causes, "cause-19")) << causes;
        EXPECT_FALSE(Has(causes, "cause-20")) << causes;
        // 20 of 24 failures: the line's last point at 83.3 %, of a plot
        // 214 high from y = 16.
        const std::string opening = "<polyline class=\"cumulative\" fill=\"none\" points=\"";
        const size_t start = yield->body.find(opening);
        ASSERT_NE(start, std::string::npos) << yield->body;
        // The list of points runs up to the attribute's closing quote. The last point's height is
        // what follows the last comma: 16 + 214 * (1 - 20/24) is 51.67, written 51.7. Were the
        // share taken of the listed causes alone, the line would end at 16.
        const std::string points = yield->body.substr(
            start + opening.size(), yield->body.find('"', start + opening.size()) - start - opening.size());
        EXPECT_EQ(points.substr(points.rfind(',') + 1), "51.7") << points;
    }
    EXPECT_EQ(served.FromStore->Stop(), 0);
    EXPECT_EQ(served.FromJournal->Stop(), 0);
}

// A unit flashed twice with a release counts once; units without an id, one
// per attempt; failures not at all.
TEST_F(ViewTest, ReleasesCountUnitsNotAttempts) {
    SeedRelease();
    using records::AttemptResult;
    std::vector<records::AttemptRecord> attempts;
    int serial = 0;
    // SN-A counts once for its two attempts, SN-B once, SN-C not at all, and the two attempts
    // without an id once each, which makes 4. Counting attempts would give 5, and treating the
    // missing ids as one unit would give 3.
    for (const auto& [unit, result] : std::vector<std::pair<std::optional<std::string>, AttemptResult>>{
             {"SN-A", AttemptResult::Succeeded},
             {"SN-A", AttemptResult::Succeeded},
             {"SN-B", AttemptResult::Succeeded},
             {"SN-C", AttemptResult::Failed},
             {std::nullopt, AttemptResult::Succeeded},
             {std::nullopt, AttemptResult::Succeeded}}) {
        records::AttemptRecord attempt = FullRecord("station-1", ++serial);
        attempt.Product = "K15";
        attempt.Release = "K15@1.23";
        attempt.UnitId = unit;
        attempt.Result = result;
        attempts.push_back(attempt);
    }
    records::LineStore store(Station("station-1"));
    ASSERT_TRUE(store.InsertBatch(attempts));
    BothSources served(Viewer(), attempts);
    for (ServedView* view : {served.FromStore.get(), served.FromJournal.get()}) {
        ASSERT_GT(view->Port, 0) << view->Err();
        const auto releases = view->Get("/releases");
        ASSERT_TRUE(releases);
        const std::string table = TableOf(releases->body, "releases");
        const size_t row = table.find("<th scope=\"row\">K15@1.23</th>");
        ASSERT_NE(row, std::string::npos) << table;
        const std::string cells = table.substr(row, table.find("</tr>", row) - row);
        EXPECT_TRUE(Has(cells, "<td class=\"units-flashed\">4</td>")) << cells;
    }
    EXPECT_EQ(served.FromStore->Stop(), 0);
    EXPECT_EQ(served.FromJournal->Stop(), 0);
}

TEST_F(ViewTest, ReleaseCountsAreKeptByTheStoreAlone) {
    // A station's insert counts its units through the store's trigger, though
    // the station itself may neither write nor read the counts; the viewer
    // only reads them.
    records::AttemptRecord attempt = FullRecord("station-1", 1);
    attempt.Release = "K15@1.23";
    attempt.Result = records::AttemptResult::Succeeded;
    records::LineStore station(Station("station-1"));
    ASSERT_TRUE(station.InsertBatch({attempt}));
    // The same attempt, so the insert succeeds and adds nothing; a trigger that counted each row
    // sent would make it 2.
    ASSERT_TRUE(station.InsertBatch({attempt}));  // sent again after a lost answer
    EXPECT_EQ(Cluster->QueryValue("SELECT units FROM release_counts WHERE release = 'K15@1.23'", Database),
              "1");
    // Each statement is run in the role named beside it. The station is refused on both tables and
    // on calling the trigger's function itself; the viewer may read but neither add nor remove.
    for (const auto& [role, statement] : std::vector<std::pair<std::string, std::string>>{
             {"station-1", "INSERT INTO release_counts VALUES ('K15@1.23', 99)"},
             {"station-1", "UPDATE release_counts SET units = 99"},
             {"station-1", "INSERT INTO release_units VALUES ('K15@1.23', 'SN-forged')"},
             {"station-1", "SELECT * FROM release_units"},
             {"station-1", "SELECT release_units_count()"},
             {"viewer", "DELETE FROM release_counts"},
             {"viewer", "INSERT INTO release_units VALUES ('K15@1.23', 'SN-forged')"},
         }) {
        // The session takes on the role for this one statement, and Execute returns the server's
        // error text. The message must be the refusal itself, as a misspelt table would fail as
        // well.
        EXPECT_TRUE(
            Has(Cluster->Execute("SET ROLE \"" + role + "\"; " + statement, Database), "permission denied"))
            << role << ": " << statement;
    }
    EXPECT_EQ(Cluster->QueryValue("SELECT units FROM release_counts WHERE release = 'K15@1.23'", Database),
              "1");
    pqxx::connection viewer(Viewer());
    pqxx::read_transaction work(viewer);
    // The viewer can read what a station may not, and finds the one unit behind the count.
    EXPECT_EQ(work.exec1("SELECT count(*) FROM release_units")[0].as<int>(), 1);
}

TEST_F(ViewTest, LineAndYieldQueriesUseIndexes) {
    // 200,000 attempts of 20 stations over three months.
    ASSERT_EQ(Cluster->Execute(R"sql(
INSERT INTO attempts (attempt_id, station, product, port, device, by_id, usb_identity, unit_id, image_name,
                      image_size, image_sha256, started_at, ended_at, result, cause, cause_text,
                      bytes_acknowledged, resends, f_replies)
SELECT gen_random_uuid(), 'station-' || (i % 20), 'K15', 'COM' || (i % 8), '/dev/ttyUSB0', 'by-id-' || (i % 500),
       'usb-' || (i % 500), 'U' || (i / 2), 'K15hostfrimwareV1.bin', 1024, repeat('0', 64),
       now() - i * interval '40 seconds', now() - i * interval '40 seconds' + interval '20 seconds',
       CASE WHEN i % 7 = 0 THEN 'failed' ELSE 'succeeded' END, CASE WHEN i % 7 = 0 THEN 'no_response' ELSE '' END,
       '', 1024, 0, 0
FROM generate_series(1, 200000) AS i;
ANALYZE attempts;)sql",
                               Database),
              "");
    pqxx::connection connection(Viewer());
    pqxx::read_transaction work(connection);
    const auto plan = [&work](const std::string& name, const std::string& sql, const std::string& arguments) {
        // Prepared with parameters, as a program would send it, and then explained for real
        // values. EXPLAIN alone plans the statement without running it, and each line of the plan
        // comes as a row.
        work.exec0("PREPARE " + name + " AS " + sql);
        std::string text;
        for (const pqxx::row& row : work.exec("EXPLAIN EXECUTE " + name + arguments))
            text += row[0].as<std::string>() + "\n";
        return text;
    };
    const std::string line =
        plan("line_now", view::LineStationsSql(),
             "(now() - interval '24 hours', " + std::to_string(view::LastResultsShown) + ")");
    EXPECT_FALSE(Has(line, "Seq Scan on attempts")) << line;
    EXPECT_TRUE(Has(line, "attempts_station_started")) << line;
    const std::string yield = plan("yield_of_day", view::YieldSql(),
                                   "(date_trunc('day', now()), date_trunc('day', now()) + interval '1 day')");
    EXPECT_FALSE(Has(yield, "Seq Scan on attempts")) << yield;
}

TEST_F(ViewTest, EveryPageReadsAttemptsInProportionToWhatItShows) {
    // 120,000 attempts of 20 stations over 120 days, a line's proportions:
    // eight adapters a station, one release on a third, and the planner's
    // statistics and visibility map from the seeded table, as autovacuum
    // keeps them on a store that only grows. Each page's statement runs
    // under EXPLAIN ANALYZE, and the rows it read from attempts are counted:
    // an adapter last used long ago must not cost a walk back in time.
    constexpr int Attempts = 120000;
    ASSERT_EQ(Cluster->Execute(R"sql(
INSERT INTO releases (product, version, version_text, image, image_name, image_size, image_sha256)
VALUES ('K15', 123, '1.23', '\x01', 'K15hostfrimwareV123.bin', 1, encode(sha256('\x01'), 'hex')),
       ('K15', 124, '1.24', '\x02', 'K15hostfrimwareV124.bin', 1, encode(sha256('\x02'), 'hex'));
INSERT INTO attempts (attempt_id, station, product, port, device, by_id, usb_identity, unit_id, image_name,
                      image_size, image_sha256, release, started_at, ended_at, result, cause, cause_text,
                      bytes_acknowledged, resends, f_replies)
SELECT gen_random_uuid(), 'station-' || (i % 20), 'K15', 'COM' || (i % 8), '/dev/ttyUSB0',
       CASE WHEN i > 119000 THEN 'by-id-old' ELSE 'by-id-port' || (i % 8) END, 'usb-' || (i % 97), 'U' || (i / 2), 'K15hostfrimwareV1.bin', 1024, repeat('0', 64),
       CASE WHEN i % 3 = 0 THEN 'K15@1.23' END, now() - i * interval '86 seconds',
       now() - i * interval '86 seconds' + interval '20 seconds',
       CASE WHEN i % 7 = 0 THEN 'failed' ELSE 'succeeded' END, CASE WHEN i % 7 = 0 THEN 'no_response' ELSE '' END,
       '', 1024, 0, 0
FROM generate_series(1, 120000) AS i;)sql",
                               Database),
              "");
    // In a call of its own, since VACUUM cannot run inside a transaction and several statements
    // sent together run as one.
    ASSERT_EQ(Cluster->Execute("VACUUM ANALYZE attempts", Database), "");
    pqxx::connection connection(Viewer());
    pqxx::read_transaction work(connection);
    struct Page {
        std::string Name, Sql, Arguments;
        long long MostRows;  // what the page shows, and the index's steps to it
    };
    const std::string day = "(date_trunc('day', now()), date_trunc('day', now()) + interval '1 day')";
    // 120,000 attempts 86 seconds apart reach back about 119 days, so a day holds some 1000 of
    // them.
    const long long dayRows = Attempts / 120;
    const long long unitLimit = static_cast<long long>(view::DefaultUnitLimit);
    const std::string limit = std::to_string(unitLimit);
    // The bounds grow with what is shown: a day's rows for yield, causes and throughput, and a few
    // times the limit for a unit or an adapter. by-id-old was last used in the oldest 1000 rows,
    // so a walk back in time would read over 100,000. Releases may read no attempts at all.
    for (const Page& page : std::vector<Page>{
             // The stations of the last 24 hours and each one's latest.
             {"line", view::LineStationsSql(),
              "(now() - interval '24 hours', " + std::to_string(view::LastResultsShown) + ")",
              dayRows + 20 * static_cast<long long>(view::LastResultsShown + 3)},
             {"yield", view::YieldSql(), day, dayRows},
             {"causes", view::CausesSql(), day, dayRows},
             {"throughput", view::ThroughputSql(), "(date_trunc('hour', now()) - interval '23 hours')",
              dayRows},
             {"unit", view::UnitSql(), "('U777', " + limit + ")", 3 * unitLimit},
             {"adapter", view::UnitSql(), "('by-id-port3', " + limit + ")", 3 * unitLimit},
             {"old_adapter", view::UnitSql(), "('by-id-old', " + limit + ")", 3 * unitLimit},
             {"releases", view::ReleasesSql(true), "", 0},
         }) {
        work.exec0("PREPARE " + page.Name + " AS " + page.Sql);
        // ANALYZE runs the statement for real, so the figures are rows read and not the planner's
        // estimates. In JSON the plan comes as a single value.
        const std::string plan =
            work.exec1("EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE " + page.Name + page.Arguments)[0]
                .as<std::string>();
        // The path visits each object in the plan at any depth and keeps those that read attempts.
        // Actual Rows is an average for one loop, so it is multiplied by the loops: 3 rows in 20
        // loops are 60. Rows that were read and thrown away are added, as they cost as much.
        // Strict mode keeps nodes inside arrays from being visited twice.
        const pqxx::row read = work.exec_params1(R"sql(
SELECT coalesce(sum(((n->>'Actual Rows')::numeric + coalesce((n->>'Rows Removed by Filter')::numeric, 0) +
                     coalesce((n->>'Rows Removed by Index Recheck')::numeric, 0)) * (n->>'Actual Loops')::numeric),
                0)::bigint,
       count(*) FILTER (WHERE n->>'Node Type' = 'Seq Scan')
FROM jsonb_path_query($1::jsonb, 'strict $.**') AS n WHERE n->>'Relation Name' = 'attempts')sql",
                                                 plan);
        EXPECT_EQ(read[1].as<int>(), 0) << page.Name << " scans attempts whole:\n" << plan;
        // Half as much again is allowed over the bound, for example 1500 rows for a day of 1000.
        // For the releases the bound stays 0.
        EXPECT_LE(read[0].as<long long>(), page.MostRows + page.MostRows / 2)
            << page.Name << " reads more of attempts than it shows:\n"
            << plan;
    }
}

TEST(YieldOf, CountsUnitsWhereTheirFirstAttemptWas) {
    using records::AttemptResult;
    const auto attempt = [](std::string station, std::optional<std::string> unit, std::string product,
                            AttemptResult result, std::string cause = "") {
        records::AttemptRecord record = FullRecord(station);
        record.UnitId = std::move(unit);
        record.Product = std::move(product);
        record.Result = result;
        record.Cause = std::move(cause);
        return record;
    };
    // A retried unit counts once, at the station it was first tried; units
    // without an id count one per attempt.
    const view::YieldReport report = view::YieldOf({
        attempt("a", "U1", "K15", AttemptResult::Failed, "no_response"),
        attempt("b", "U1", "K15", AttemptResult::Succeeded),
        attempt("a", "U2", "R35", AttemptResult::Succeeded),
        attempt("b", std::nullopt, "R35", AttemptResult::Interrupted, "station_restarted"),
        attempt("b", std::nullopt, "R35", AttemptResult::Failed, "no_response"),
        attempt("b", "U3", "R35", AttemptResult::Stopped),
    });
    // Station a has U1 and U2: U2 passed at once and U1 later, at b, which still counts as a final
    // pass for a. That makes 2 units, 1 first pass and 2 final passes.
    ASSERT_EQ(report.ByStation.size(), 2u);
    EXPECT_EQ(report.ByStation[0].Key, "a");
    EXPECT_EQ(report.ByStation[0].Units, 2u);
    EXPECT_EQ(report.ByStation[0].FirstPass, 1u);
    EXPECT_EQ(report.ByStation[0].FinalPass, 2u);
    // Station b is left with its two attempts without an id and with U3. None of them succeeded,
    // and the pass of U1 is not credited here.
    EXPECT_EQ(report.ByStation[1].Units, 3u);
    EXPECT_EQ(report.ByStation[1].FirstPass, 0u);
    EXPECT_EQ(report.ByStation[1].FinalPass, 0u);
    ASSERT_EQ(report.ByProduct.size(), 2u);
    EXPECT_EQ(report.ByProduct[1].Key, "R35");
    // U2, U3 and the two attempts without an id; U1 is the only K15.
    EXPECT_EQ(report.ByProduct[1].Units, 4u);
    // Causes are ordered by their failures, the most frequent first. The interrupted attempt
    // counts with its cause, while the stopped one, which has none, adds no entry.
    ASSERT_EQ(report.Causes.size(), 2u);
    EXPECT_EQ(report.Causes[0].Cause, "no_response");
    EXPECT_EQ(report.Causes[0].Failures, 2u);
    EXPECT_EQ(report.Causes[1].Cause, "station_restarted");
}

// A live row's rate reads the same drawn by the server or by the page's script.
TEST(WholeNumber, GroupsThousandsAsThePagesScriptDoes) {
    // Rounding comes before grouping, so 999.6 becomes 1,000 and gains its comma. A small negative
    // value is drawn as 0 without a sign, and a value that is not a number as a dash.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},          {999.4, "999"},      {999.6, "1,000"},
        {11520, "11,520"}, {123456, "123,456"}, {1234567.2, "1,234,567"},
        {-0.4, "0"},       {std::nan(""), "-"}};
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(view::WholeNumber(value), text);
    }
}

// One label on two units at once: attempts of a unit that overlapped in
// time at two ports are flagged on the Unit page; one after another, or at
// the same port, they are not.
TEST(UnitPage, FlagsAUnitWhoseAttemptsOverlappedAtTwoPorts) {
    using namespace std::chrono;
    const records::UtcMoment now = records::UtcNow();
    const auto attempt = [now](const std::string& station, const std::string& port, int startedMinutesAgo,
                               std::optional<int> endedMinutesAgo) {
        records::AttemptRecord made = FullRecord(station, startedMinutesAgo);
        made.UnitId = "SN-42";
        made.Port = port;
        made.Started = now - minutes(startedMinutesAgo);
        // An attempt without an end is still running, and OverlapElsewhere is given now to judge
        // it by.
        made.Ended = endedMinutesAgo ? std::optional(now - minutes(*endedMinutesAgo)) : std::nullopt;
        return made;
    };
    // Times are minutes ago. In the first case 10 to 5 encloses 8 to 6, and COM1 at two stations
    // is two ports. In the second the open attempt reaches up to now and so covers 3 to 2. The
    // third has a gap from 8 to 7, and the fourth overlaps at one and the same port.
    const struct {
        const char* Case;
        std::vector<records::AttemptRecord> Attempts;
        std::vector<bool> Flags;
    } cases[] = {
        {"two stations at once", {attempt("s-1", "COM1", 10, 5), attempt("s-2", "COM1", 8, 6)}, {true, true}},
        {"two ports, one still running",
         {attempt("s-1", "COM1", 10, std::nullopt), attempt("s-1", "COM2", 3, 2)},
         {true, true}},
        {"one after another", {attempt("s-1", "COM1", 10, 8), attempt("s-2", "COM1", 7, 6)}, {false, false}},
        {"a retry at the same port",
         {attempt("s-1", "COM1", 10, 5), attempt("s-1", "COM1", 8, 6)},
         {false, false}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        EXPECT_EQ(view::OverlapElsewhere(row.Attempts, now), row.Flags);
        view::UnitQuery query;
        query.Text = "SN-42";
        const std::string page = view::UnitPage(query, row.Attempts, Language::English);
        // Within each case the flags are all alike, so the first one stands for the whole page:
        // with the warning and marked rows, or with neither.
        EXPECT_EQ(Has(page, "class=\"duplicate-unit\""), row.Flags.front()) << page;
        EXPECT_EQ(Has(page, "data-overlap=\"true\""), row.Flags.front());
    }
    // Attempts of different units found by their adapter are no duplicate.
    std::vector<records::AttemptRecord> byAdapter = {attempt("s-1", "COM1", 10, 5),
                                                     attempt("s-2", "COM2", 8, 6)};
    // The times and ports still overlap as in the first case; only the unit differs, and that
    // alone must clear both flags.
    byAdapter[1].UnitId = "SN-43";
    EXPECT_EQ(view::OverlapElsewhere(byAdapter, now), std::vector<bool>({false, false}));
}

// Counts are whole: the count axis never shows 0.2 of a failure.
TEST(ParetoChart, CountAxisShowsWholeNumbersOnly) {
    const std::regex tick(R"(<text class="tick" [^>]*>([^<]*)</text>)");
    // Small counts are the hard ones: an axis up to 1 that was cut into five even steps would show
    // 0.2. The large ones bring in thousands separators.
    for (const uint64_t largest : {1, 2, 3, 7, 40, 130, 4000}) {
        SCOPED_TRACE(largest);
        const std::string chart = view::ParetoChart({{"E-CRC", largest}}, largest, Language::English);
        std::vector<std::string> ticks;
        for (auto found = std::sregex_iterator(chart.begin(), chart.end(), tick);
             found != std::sregex_iterator(); ++found)
            ticks.push_back((*found)[1]);
        // Without this a chart that drew no ticks, or a pattern that no longer fits them, would
        // pass the loop below with nothing checked.
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_EQ(ticks.front(), "0");
        for (const std::string& text : ticks)
            EXPECT_EQ(text.find_first_not_of("0123456789,"), std::string::npos) << text;
    }
}

// One request and its whole answer, over a connection of its own.
std::string Exchange(int port, const std::string& request) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // Reads until the server closes the connection, so a request should ask for that with
        // "Connection: close"; otherwise the call lasts as long as the server keeps the
        // connection. The bytes go out exactly as given, which allows requests that an HTTP client
        // would not form.
        for (ssize_t got; (got = recv(socket, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(got));
    }
    close(socket);
    return answer;
}

// Requests that could mislead: a second Host is refused, a path cannot
// forge a log line's fields; and the browser's icon is there.
TEST(ServeCommand, RequestsThatCouldMisleadAreRefusedOrLoggedAsTheyCame) {
    TempFolder folder;
    ServedView view({"--journal", EmptyJournal(folder)});
    ASSERT_GT(view.Port, 0) << view.Err();
    const std::string twoHosts = Exchange(view.Port,
                                          "GET /line HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n"
                                          "Connection: close\r\n\r\n");
    // Refused although the first Host is allowed: where two are given, different readers may go by
    // different ones. The answer must name the header.
    EXPECT_EQ(twoHosts.rfind("HTTP/1.1 400 ", 0), 0u) << twoHosts;
    EXPECT_TRUE(Has(twoHosts, "Host")) << twoHosts;

    const auto forged = view.Get("/x%20200%0aGET%20/line%20200");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 404);

    const auto icon = view.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_TRUE(Has(icon->body, "<svg")) << icon->body;
    const auto page = view.Get("/line");
    ASSERT_TRUE(page);
    EXPECT_TRUE(Has(page->body, "<link rel=\"icon\" href=\"/favicon.ico\"")) << page->body;

    EXPECT_EQ(view.Stop(), 0);
    // The log keeps the path encoded, with the spaces as %20 and the line end as %0A, so the
    // request stays on one line with its true status 404 at the end. The digits are in capitals
    // although the request sent %0a.
    EXPECT_TRUE(Has(view.Err(), "GET /x%20200%0AGET%20/line%20200 404\n")) << view.Err();
    EXPECT_FALSE(Has(view.Err(), "GET /x 200")) << view.Err();
}

TEST(EventHub, DropsOnlyTheWatcherThatFallsBehind) {
    // At most 3 events waiting for a watcher and at most 2 watchers.
    view::EventHub hub(3, 2);
    const std::shared_ptr<view::Watcher> slow = hub.Watch();
    const std::shared_ptr<view::Watcher> quick = hub.Watch();
    ASSERT_TRUE(slow && quick);
    EXPECT_EQ(hub.Watch(), nullptr);  // as many as allowed
    std::string text;
    for (int i = 0; i < 5; ++i) {
        hub.Publish("event " + std::to_string(i) + "\n\n");
        // Taken after each event, so quick never has more than one waiting. Slow takes nothing:
        // events 0 to 2 fill its queue, and event 3 finds no room and ends it.
        EXPECT_EQ(quick->Take(0ms, text), view::Watcher::Next::Events);
        EXPECT_EQ(text, "event " + std::to_string(i) + "\n\n");
    }
    // The end is told at once, without the three events that had been waiting. The hub has already
    // let go of slow, so one watcher is left.
    EXPECT_EQ(slow->Take(0ms, text), view::Watcher::Next::Ended);
    EXPECT_EQ(hub.Watching(), 1u);
    EXPECT_EQ(quick->Take(0ms, text), view::Watcher::Next::Idle);
    hub.Close();
    // A closed hub ends its watchers even when they have missed nothing. It takes no new ones
    // either, although there is room for one now.
    EXPECT_EQ(quick->Take(1s, text), view::Watcher::Next::Ended);
    EXPECT_EQ(hub.Watch(), nullptr);
}

TEST(ServeCommand, RefusesBadUsage) {
    // No source, two sources at once, an address without a host, a port above 65535, an IPv6
    // address without its brackets, and a negative port. Each must be refused before anything is
    // opened or served, or the run would last until its time limit.
    const std::vector<std::vector<std::string>> bad = {
        {"serve"},
        {"serve", "host=x", "--journal", "/tmp/j"},
        {"serve", "--journal", "/tmp/j", "--listen", "8080"},
        {"serve", "--journal", "/tmp/j", "--listen", "127.0.0.1:99999"},
        {"serve", "--journal", "/tmp/j", "--listen", "::1:8080"},
        {"serve", "--journal", "/tmp/j", "--listen", "127.0.0.1:-1"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> command = {PELLOR_LINE_PATH};
        command.insert(command.end(), args.begin(), args.end());
        const ProgramResult result = RunProgram(command, {}, 30s);
        EXPECT_EQ(result.Status, 2) << result.Err;
        EXPECT_TRUE(Has(result.Err, "pellor-line: ")) << result.Err;
    }
    TempFolder folder;
    const ProgramResult missing =
        RunProgram({PELLOR_LINE_PATH, "serve", "--journal", folder.Path() + "/none.sqlite3"}, {}, 30s);
    // The usage is right and the journal is not there, so the status is 3, as for a refused login,
    // and not the 2 of bad usage. A server that made a new journal instead would run on with an
    // empty one.
    EXPECT_EQ(missing.Status, 3) << missing.Err;
}

}  // namespace
}  // namespace pellor::test
