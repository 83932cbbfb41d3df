#include "view_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "accepted_codings.h"
#include "http_connections.h"
#include "language_choice.h"
#include "view_json.h"
#include "view_pages.h"
#include "view_parameters.h"

// The page's script and style sheet, embedded by the build.
extern const std::string_view PellorViewScript;
extern const std::string_view PellorViewStyle;
extern const std::string_view PellorViewIcon;

namespace pellor::line::view {
namespace {

using namespace std::chrono_literals;

constexpr const char* HtmlType = "text/html; charset=utf-8";
constexpr const char* PlainType = "text/plain; charset=utf-8";
// Exactly this, without a charset: cpp-httplib compresses every other text
// type, and a compressed stream would hold events back.
constexpr const char* EventStreamType = "text/event-stream";
// A comment line this often keeps idle streams open through proxies and
// finds browsers that went away.
constexpr auto KeepAlivePeriod = 15s;
// The Line page: stations with attempts this recent.
constexpr auto LineHorizon = 24h;

Language LanguageOf(const httplib::Request& request) {
    return LanguageFromAcceptLanguage(request.get_header_value("Accept-Language"));
}

// A parameter's non-empty values: a form sends its empty fields as "name=".
Parameter ParameterOf(const httplib::Request& request, std::string_view name) {
    Parameter parameter{name, 0, {}};
    const auto [first, last] = request.params.equal_range(std::string(name));
    for (auto value = first; value != last; ++value) {
        if (value->second.empty()) continue;
        if (parameter.Count++ == 0) parameter.Value = value->second;
    }
    return parameter;
}

void Refuse(httplib::Response& response, const std::string& why) {
    response.status = 400;
    response.set_content("Bad request: " + why + "\n", PlainType);
}

bool IsLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127);
}

// Whether every address host stands for is this machine's own loopback;
// also when it cannot be told (the server binds what the name gave).
bool OnlyLoopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return true;
    bool loopback = true;
    for (const addrinfo* at = found; at; at = at->ai_next) loopback = loopback && IsLoopback(at->ai_addr);
    freeaddrinfo(found);
    return loopback;
}

// A Host header that names this machine: localhost, 127.x.x.x or [::1],
// with or without a port. A name from elsewhere can be made to reach this
// machine; these cannot.
bool NamesThisMachine(std::string_view host) {
    std::string name;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        port = host.substr(close + 1);
        in6_addr six{};
        if (inet_pton(AF_INET6, name.c_str(), &six) != 1 || !IN6_IS_ADDR_LOOPBACK(&six)) return false;
    } else {
        const size_t colon = host.find(':');
        name = host.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
        in_addr four{};
        const bool local =
            strcasecmp(name.c_str(), "localhost") == 0 ||
            (inet_pton(AF_INET, name.c_str(), &four) == 1 && (ntohl(four.s_addr) >> 24) == 127);
        if (!local) return false;
    }
    if (port.empty()) return true;
    return port.size() >= 2 && port.size() <= 6 && port.front() == ':' &&
           port.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// Paths and methods as they reach the log: one field each, whatever the
// request held, so that a path cannot pass for a status. Spaces, controls
// and the escape itself are written %XX.
std::string Loggable(const std::string& text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text.substr(0, 200)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || byte == '%') {
            shown += '%';
            shown += Hex[byte >> 4];
            shown += Hex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

// The library's accept loop, each accepted connection handed to ours: the
// library itself would give each one a thread, held while it trickles in,
// and wait for every one of them to stop.
class AdmittingServer final : public httplib::Server {
public:
    explicit AdmittingServer(const ConnectionLimits& limits)
        : Connections(limits, [this](httplib::Stream& stream, bool last, bool& closed) {
              return process_request(stream, last, closed, nullptr);
          }) {
        new_task_queue = [] { return new AcceptThreadQueue; };
    }

    HttpConnections Connections;

    // The library listens with room for 5 connections not yet accepted:
    // with more arriving at once, a browser's would wait a second or more
    // before the system tried it again.
    void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    // Admitting takes no time: it runs on the accepting thread.
    class AcceptThreadQueue final : public httplib::TaskQueue {
    public:
        void enqueue(std::function<void()> task) override { task(); }
        void shutdown() override {}
    };

    bool process_and_close_socket(socket_t socket) override {
        Connections.Admit(socket);
        return true;
    }
};

ViewServer::ViewServer(ViewSource& source, EventHub& hub, bool fromJournal, Say say,
                       const ConnectionLimits& limits)
    : Source(source),
      Hub(hub),
      FromJournal(fromJournal),
      Tell(std::move(say)),
      Http(std::make_unique<AdmittingServer>(limits)) {
    Http->set_default_headers({
        {"Content-Security-Policy", ContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });
    Http->set_payload_max_length(64 * 1024);
    // What the responses' Keep-Alive header tells: the wait itself is ours.
    Http->set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.IdleWait).count());
    Http->set_keep_alive_max_count(limits.RequestsPerConnection);
    // The library chooses the compression from the request's header, before
    // any handler; the request is the server's own, only handed out as const.
    Http->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value_count("Host") > 1) {
            Refuse(response, "Host: given more than once");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (LoopbackOnly && !NamesThisMachine(request.get_header_value("Host"))) {
            response.status = 403;
            response.set_content(
                "Forbidden: this server answers requests for localhost, 127.0.0.1 or [::1].\n", PlainType);
            return httplib::Server::HandlerResponse::Handled;
        }
        auto& headers = const_cast<httplib::Headers&>(request.headers);
        for (auto [at, end] = headers.equal_range("Accept-Encoding"); at != end; ++at)
            at->second = AcceptedCodingsWithoutBrotli(at->second);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    Http->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        Tell(Loggable(request.method) + " " + Loggable(request.path) + " " + std::to_string(response.status));
    });
    Http->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return;
        const char* why = response.status == 404 ? "no such page" : "the request cannot be served";
        response.set_content(std::to_string(response.status) + ": " + why + "\n", PlainType);
    });
    Http->set_exception_handler(
        [this](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            Tell("a request failed inside the server");
            response.status = 500;
            response.set_content("The server could not answer this request.\n", PlainType);
        });
    Route();
}

ViewServer::~ViewServer() = default;

void ViewServer::Route() {
    // What a failed read tells the browser; the reason, without secrets, goes to the log.
    const auto unavailable = [this](const httplib::Request& request, httplib::Response& response,
                                    const records::Outcome& failed) {
        Tell(failed.Reason());
        response.status = 503;
        response.set_header("Retry-After", "5");
        if (request.path.rfind("/api/", 0) == 0) {
            response.set_content("The line's records cannot be read now; the server's log says why.\n",
                                 PlainType);
            return;
        }
        response.set_header("Refresh", "5");
        response.set_content(UnavailablePage(LanguageOf(request)), HtmlType);
    };

    Http->Get("/",
              [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/line"); });

    Http->Get("/line", [this, unavailable](const httplib::Request& request, httplib::Response& response) {
        LineNow line;
        if (records::Outcome read = Source.Line(records::UtcNow() - LineHorizon, line); !read)
            return unavailable(request, response, read);
        response.set_content(LinePage(line, LanguageOf(request)), HtmlType);
    });

    Http->Get("/api/line", [this, unavailable](const httplib::Request& request, httplib::Response& response) {
        LineNow line;
        if (records::Outcome read = Source.Line(records::UtcNow() - LineHorizon, line); !read)
            return unavailable(request, response, read);
        response.set_content(JsonText(LineJson(line)), "application/json");
    });

    Http->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        std::shared_ptr<Watcher> watcher = Hub.Watch();
        if (!watcher) {
            response.status = 503;
            response.set_header("Retry-After", "5");
            response.set_content("Too many browsers watch the line at once; try again later.\n", PlainType);
            return;
        }
        auto opened = std::make_shared<bool>(false);
        response.set_chunked_content_provider(
            EventStreamType,
            [watcher, opened](size_t, httplib::DataSink& sink) {
                std::string text;
                if (!*opened) {
                    *opened = true;
                    // A dropped browser comes back within a second.
                    text = "retry: 1000\n\n";
                    return sink.write(text.data(), text.size());
                }
                switch (watcher->Take(KeepAlivePeriod, text)) {
                    case Watcher::Next::Ended:
                        sink.done();
                        return true;
                    case Watcher::Next::Idle:
                        text = ": still here\n\n";
                        break;
                    case Watcher::Next::Events:
                        break;
                }
                return sink.write(text.data(), text.size());
            },
            [this, watcher](bool) { Hub.Forget(watcher); });
    });

    Http->Get("/yield", [this, unavailable](const httplib::Request& request, httplib::Response& response) {
        ParameterProblem problem;
        const std::optional<YieldQuery> query =
            ReadYieldQuery(ParameterOf(request, "day"), ParameterOf(request, "from"),
                           ParameterOf(request, "to"), records::UtcNow(), problem);
        if (!query) return Refuse(response, problem.Text);
        YieldReport report;
        if (records::Outcome read = Source.Yield(query->Span, report); !read)
            return unavailable(request, response, read);
        response.set_content(YieldPage(*query, report, LanguageOf(request)), HtmlType);
    });

    Http->Get("/throughput",
              [this, unavailable](const httplib::Request& request, httplib::Response& response) {
                  // The last 24 whole hours and the one under way.
                  const records::UtcMoment start = std::chrono::floor<std::chrono::hours>(records::UtcNow()) -
                                                   std::chrono::hours(ThroughputReport::Hours - 1);
                  ThroughputReport report;
                  if (records::Outcome read = Source.Throughput(start, report); !read)
                      return unavailable(request, response, read);
                  response.set_content(ThroughputPage(report, LanguageOf(request)), HtmlType);
              });

    Http->Get("/unit", [this, unavailable](const httplib::Request& request, httplib::Response& response) {
        ParameterProblem problem;
        const std::optional<UnitQuery> query =
            ReadUnitQuery(ParameterOf(request, "q"), ParameterOf(request, "limit"), problem);
        if (!query) return Refuse(response, problem.Text);
        std::vector<records::AttemptRecord> attempts;
        if (!query->Text.empty()) {
            if (records::Outcome read = Source.Unit(query->Text, query->Limit, attempts); !read)
                return unavailable(request, response, read);
        }
        response.set_content(UnitPage(*query, attempts, LanguageOf(request)), HtmlType);
    });

    Http->Get("/releases", [this, unavailable](const httplib::Request& request, httplib::Response& response) {
        std::vector<ReleaseRow> releases;
        if (records::Outcome read = Source.Releases(releases); !read)
            return unavailable(request, response, read);
        response.set_content(ReleasesPage(releases, FromJournal, LanguageOf(request)), HtmlType);
    });

    Http->Get("/static/view.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(PellorViewScript), "text/javascript; charset=utf-8");
    });
    // Where browsers look for it whatever the page says: an SVG, named as they ask.
    Http->Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(PellorViewIcon), "image/svg+xml");
    });
    Http->Get("/static/view.css", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(PellorViewStyle), "text/css; charset=utf-8");
    });
}

std::optional<int> ViewServer::Bind(const std::string& host, int port, std::string& problem) {
    errno = 0;
    const int bound = port == 0 ? Http->bind_to_any_port(host) : (Http->bind_to_port(host, port) ? port : -1);
    if (bound > 0) {
        Http->WidenBacklog();
        LoopbackOnly = OnlyLoopback(host);
        return bound;
    }
    const int error = errno;
    problem = "cannot listen on " + host + ":" + std::to_string(port) +
              (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
    return std::nullopt;
}

bool ViewServer::Run() {
    Running = true;
    const bool served = Stopping || Http->listen_after_bind();
    Running = false;
    // Listening ended, by a stop or a failure: so does every connection.
    Hub.Close();
    Http->Connections.Stop();
    Http->Connections.Join();
    return served;
}

void ViewServer::Stop() {
    Stopping = true;
    Hub.Close();
    Http->Connections.Stop();
    Http->stop();
    // The library ignores a stop until it listens: while Run is on its way
    // there, asked again once it does. Run sees Stopping if it starts later.
    if (!Running) return;
    while (Running && !Http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Http->stop();
}

}  // namespace pellor::line::view
