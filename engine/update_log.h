// The window's log, made from the session's events: every blue and red line
// the technician reads, to the letter, in the language in force. The only
// code that writes log lines.
#pragma once

#include <string>

#include "update_events.h"
#include "window_services.h"

namespace pellor {

class UpdateLog : public UpdateObserver {
public:
    explicit UpdateLog(WindowServices& window) : Window(window) {}

    void OnUpdateEvent(const UpdateEvent& event) override;

private:
    void Line(int number, ColorRef colour);
    void Failure(const UpdateEvent& event);

    WindowServices& Window;
    // A block's line, put together where the last one was: it keeps its
    // storage, so a block costs no allocation.
    std::string BlockLine;
};

}  // namespace pellor
