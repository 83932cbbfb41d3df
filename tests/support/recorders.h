// Stand-ins for the main window and the serial port that record what the
// update logic does to them, with a hand-driven clock for the two timers: the
// logic runs on the test's one thread, and time moves only when the test says.
// For a whole session on a thread of its own, see stand_in_host.h.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "command_frame.h"
#include "command_port.h"
#include "file_chooser.h"
#include "reply_frame.h"
#include "timer_service.h"
#include "update_events.h"
#include "update_log.h"
#include "window_services.h"

namespace pellor {

// Control ids by number in test failure messages.
inline void PrintTo(ControlId id, std::ostream* out) { *out << static_cast<int>(id); }

}  // namespace pellor

namespace pellor::testkit {

using std::chrono::milliseconds;

struct LoggedLine {
    std::string Text;
    ColorRef Colour = 0;
    bool operator==(const LoggedLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LoggedLine& line) {
    return out << (line.Colour == LogBlue  ? "blue"
                   : line.Colour == LogRed ? "red"
                                           : "other")
               << " \"" << line.Text << "\"";
}

// The observers a session gives its controller and file commands, with the
// window's log among them, as the session wires them.
struct WindowLog {
    explicit WindowLog(WindowServices& window) : Log(window) { Observers.Add(Log); }
    WindowLog(const WindowLog&) = delete;
    WindowLog& operator=(const WindowLog&) = delete;

    UpdateLog Log;
    UpdateObservers Observers;
};

inline LoggedLine Blue(std::string text) { return {std::move(text), LogBlue}; }
inline LoggedLine Red(std::string text) { return {std::move(text), LogRed}; }

struct ShownBox {
    std::string Text;
    std::string Caption;
    BoxKind Kind = BoxKind::Error;
    bool operator==(const ShownBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownBox& box) {
    return out << "box \"" << box.Text << "\" \"" << box.Caption << "\" " << static_cast<int>(box.Kind);
}

// The shared notion of time: timers fall due on it, frames are stamped by it.
struct ManualClock {
    milliseconds Now{0};
};

class RecordingWindow : public WindowServices, public TimerService {
public:
    explicit RecordingWindow(ManualClock& clock) : Clock(clock) {}

    void LogLine(const std::string& text, ColorRef colour) override { Lines.push_back({text, colour}); }
    void EnableControl(ControlId item, bool enabled) override { Enabled[item] = enabled; }
    void ShowBox(const std::string& text, const std::string& caption, BoxKind kind) override {
        Boxes.push_back({text, caption, kind});
        if (WhileBoxShown) WhileBoxShown();
    }
    void SetProgressRange(uint32_t maximum) override { ProgressMaximum = maximum; }
    void SetProgressPos(int position) override { ProgressPosition = position; }
    void ShowPortError(const std::string& message, std::function<void()>) override {
        PortErrors.push_back(message);
    }
    void StartTimer(TimerId id, milliseconds period) override { Running[id] = {period, Clock.Now + period}; }
    void StopTimer(TimerId id) override { Running.erase(id); }
    int ProductIndex() const override { return Product; }

    bool IsRunning(TimerId id) const { return Running.count(id) != 0; }
    std::optional<milliseconds> PeriodOf(TimerId id) const {
        const auto found = Running.find(id);
        return found == Running.end() ? std::nullopt : std::optional(found->second.Period);
    }

    // The controls touched since the last call, each with its last state.
    std::map<ControlId, bool> TakeEnabled() { return std::exchange(Enabled, {}); }

    // Moves the clock on by span, handing every tick that falls due to tick in
    // time order; a tick may start or stop timers.
    void RunFor(milliseconds span, const std::function<void(TimerId)>& tick) {
        const milliseconds end = Clock.Now + span;
        for (;;) {
            auto next = Running.end();
            for (auto it = Running.begin(); it != Running.end(); ++it) {
                if (it->second.Due <= end && (next == Running.end() || it->second.Due < next->second.Due))
                    next = it;
            }
            if (next == Running.end()) break;
            const TimerId id = next->first;
            Clock.Now = next->second.Due;
            next->second.Due += next->second.Period;
            tick(id);
        }
        Clock.Now = end;
    }

    ManualClock& Clock;
    std::vector<LoggedLine> Lines;
    std::vector<ShownBox> Boxes;
    std::vector<std::string> PortErrors;
    std::map<ControlId, bool> Enabled;
    std::optional<uint32_t> ProgressMaximum;
    std::optional<int> ProgressPosition;
    int Product = 0;
    // Runs while a modal box is up, as the window's event loop would.
    std::function<void()> WhileBoxShown;

private:
    struct Timer {
        milliseconds Period;
        milliseconds Due;
    };
    std::map<TimerId, Timer> Running;
};

struct SentFrame {
    std::array<uint8_t, CommandFrame::Size> Bytes{};
    milliseconds At{0};
};

class RecordingPort : public CommandPort {
public:
    explicit RecordingPort(const ManualClock& clock) : Clock(clock) {}

    bool IsOpen() const override { return Open; }
    void QueueWrite(const uint8_t* bytes, int32_t count) override {
        Counts.push_back(count);
        SentFrame frame;
        std::copy_n(bytes, std::min<size_t>(static_cast<size_t>(count), frame.Bytes.size()),
                    frame.Bytes.begin());
        frame.At = Clock.Now;
        Frames.push_back(frame);
    }

    const ManualClock& Clock;
    bool Open = true;
    std::vector<SentFrame> Frames;
    std::vector<int32_t> Counts;  // bytes queued by each write
};

class ScriptedChooser : public FileChooser {
public:
    std::optional<std::string> ChooseFile(const std::string& qtFilter) override {
        Filters.push_back(qtFilter);
        return Answer;
    }

    std::optional<std::string> Answer;  // nullopt: the technician cancels
    std::vector<std::string> Filters;
};

// What the reply assembler hands the window for a reply frame.
inline ReplyHandoff HandoffOf(const std::array<uint8_t, ReplyFrameSize>& frame) {
    ReplyHandoff handoff;
    std::copy(frame.begin() + ReplyMarkerSize, frame.end(), handoff.begin());
    return handoff;
}

inline ReplyHandoff Reply(char letter, int32_t argument, uint32_t version = 0) {
    return HandoffOf(MakeReplyFrame(static_cast<uint8_t>(letter), argument, version));
}

}  // namespace pellor::testkit
