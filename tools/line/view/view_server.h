// pellor-line serve's web server (cpp-httplib): the pages, the JSON state,
// the event stream and the script and style sheet, read-only, with the
// security headers on every response. Serves from one source; live events
// come from the hub.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "event_hub.h"
#include "http_connections.h"
#include "view_source.h"

namespace pellor::line::view {

class AdmittingServer;

// Every response carries these.
inline constexpr const char* ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// How many browsers may watch the event stream at once; more get a 503.
inline constexpr size_t WatcherLimit = 100;
// Events queued for one browser before it is dropped as too slow.
inline constexpr size_t WatcherQueueLimit = 1000;

class ViewServer {
public:
    using Say = std::function<void(const std::string&)>;

    // fromJournal: the source is a station's journal (no live rows, releases as its attempts name them).
    ViewServer(ViewSource& source, EventHub& hub, bool fromJournal, Say say,
               const ConnectionLimits& limits = {});
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds host:port (port 0: any free one) and gives the real port, or
    // nothing with problem saying why.
    std::optional<int> Bind(const std::string& host, int port, std::string& problem);
    // Serves until Stop; false when it could not. Returns at once after a
    // Stop asked before it.
    bool Run();
    // Any thread, before, during or after Run: ends the event streams, then
    // the server.
    void Stop();

private:
    void Route();

    ViewSource& Source;
    EventHub& Hub;
    bool FromJournal;
    Say Tell;
    std::unique_ptr<AdmittingServer> Http;
    // Only requests that name this machine are answered: a page elsewhere
    // could give its own name this machine's address (DNS rebinding).
    bool LoopbackOnly = true;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Running{false};  // within Run
};

}  // namespace pellor::line::view
