#include "serve_command.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "view/event_hub.h"
#include "view/journal_source.h"
#include "view/live_feed.h"
#include "view/store_source.h"
#include "view/view_server.h"

namespace pellor::line {

std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string& problem) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        problem = "--listen: give HOST:PORT, such as 127.0.0.1:8080 or [::1]:8080";
        return std::nullopt;
    }
    ListenAddress address;
    address.Host = text.substr(0, colon);
    if (address.Host.front() == '[') {
        if (address.Host.size() < 3 || address.Host.back() != ']') {
            problem = "--listen: an IPv6 address goes in brackets, such as [::1]:8080";
            return std::nullopt;
        }
        address.Host = address.Host.substr(1, address.Host.size() - 2);
    } else if (address.Host.find(':') != std::string::npos) {
        problem = "--listen: an IPv6 address goes in brackets, such as [::1]:8080";
        return std::nullopt;
    }
    const std::string port = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.Port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || address.Port < 0 ||
        address.Port > 65535) {
        problem = "--listen: the port is a number from 0 (any free one) to 65535";
        return std::nullopt;
    }
    return address;
}

int Serve(const std::string& conninfo, const std::string& journalPath, const ListenAddress& listen,
          Console console) {
    // Every thread started from here on leaves these signals to the one
    // that waits for them; a browser gone mid-write must not end the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);  // the server's own, to end the waiter
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::mutex logGuard;
    const auto say = [&logGuard, &console](const std::string& line) {
        const std::lock_guard<std::mutex> lock(logGuard);
        console.Err << line << std::endl;
    };

    std::unique_ptr<view::ViewSource> source;
    const bool fromJournal = conninfo.empty();
    bool databaseAway = false;
    if (fromJournal) {
        const std::string path = journalPath.empty() ? records::Journal::DefaultPath() : journalPath;
        auto journal = std::make_unique<view::JournalSource>(path);
        if (records::Outcome opened = journal->Open(); !opened) {
            console.Err << "pellor-line: " << opened.Reason() << "\n";
            return ExitUnreachable;
        }
        source = std::move(journal);
    } else {
        auto store = std::make_unique<view::StoreSource>(conninfo);
        // A database not up yet (the machine starting, a restart) is waited
        // for as pages ask; meanwhile they say so.
        if (records::Outcome connected = store->Connect(); !connected) {
            if (store->ServerAccepts()) {
                console.Err << "pellor-line: " << connected.Reason() << "\n";
                return ExitUnreachable;
            }
            databaseAway = true;
            say(connected.Reason());
            say("the line's database cannot be reached yet: serving, and the pages say so until it can");
        }
        source = std::move(store);
    }

    view::EventHub hub(view::WatcherQueueLimit, view::WatcherLimit);
    view::ViewServer server(*source, hub, fromJournal, say);
    std::string problem;
    const std::optional<int> port = server.Bind(listen.Host, listen.Port, problem);
    if (!port) {
        console.Err << "pellor-line: " << problem << "\n";
        return ExitRefused;
    }
    std::unique_ptr<view::LiveFeed> feed;
    if (!fromJournal) {
        feed = std::make_unique<view::LiveFeed>(conninfo, hub, say);
        feed->Start();
    }

    // Waiting from here on, so that a signal during the wait for the feed
    // ends it; the server keeps a stop asked before it runs.
    std::atomic<bool> stopping{false};
    std::thread waiter([&stopSignals, &server, &feed, &stopping] {
        int signalNumber = 0;
        while (sigwait(&stopSignals, &signalNumber) != 0) {
        }
        stopping = true;
        // The pages first: a feed's read held up by a lock holds only the feed.
        server.Stop();
        if (feed) feed->Stop();
    });

    // Serving before the first LISTEN would let a browser miss what changes meanwhile.
    if (feed && !databaseAway && !feed->WaitUntilListening(std::chrono::seconds(15)) && !stopping)
        say("live updates: not listening yet; the pages are served, live progress follows once it is");

    const std::string shownHost =
        listen.Host.find(':') != std::string::npos ? "[" + listen.Host + "]" : listen.Host;
    {
        const std::lock_guard<std::mutex> lock(logGuard);
        console.Out << "serving http://" << shownHost << ":" << *port << "/" << std::endl;
    }
    say("serving " + source->Description() +
        (fromJournal ? " (no live progress: that needs the line's database)" : ""));
    const bool served = server.Run();
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    if (feed) feed->Stop();
    return served ? ExitSucceeded : ExitRefused;
}

}  // namespace pellor::line
