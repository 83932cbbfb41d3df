// Carries the serial port's calls from its monitor thread to the window
// thread and waits there until the window has handled them, as the port
// expects of its owner. Detach makes every waiting and every later call
// return at once, so that a window about to die can stop the monitor
// without either side waiting for the other.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "reply_frame.h"
#include "serial_port_owner.h"

namespace pellor {

class WindowPortOwner : public SerialPortOwner {
public:
    using ReplyHandler = std::function<void(const ReplyHandoff&)>;
    // Shows the error and calls dismissed (or drops it) once the user has
    // closed the box; must not block.
    using ErrorHandler = std::function<void(const std::string& message, std::function<void()> dismissed)>;

    // Built on the window thread, whose event loop runs the handlers.
    WindowPortOwner(ReplyHandler onReply, ErrorHandler onError);
    ~WindowPortOwner() override;
    WindowPortOwner(const WindowPortOwner&) = delete;
    WindowPortOwner& operator=(const WindowPortOwner&) = delete;

    // Monitor thread (or the window thread, which runs them at once).
    void DeliverReply(const ReplyHandoff& handoff) override;
    void ShowPortError(const std::string& message) override;

    // Window thread, while the port waits for its monitor to end. Also lets
    // a monitor thread go that waits for an error box to be dismissed: the
    // box stays up, but closing the port does not wait on the technician.
    void DeliverPendingSends() override;

    // Window thread: no handler runs after this returns.
    void Detach();
    bool Detached() const;

private:
    struct Shared;
    class Completion;

    // Runs work on the window thread and waits until the completion it is
    // given is finished or dropped, or until Detach. Work takes a Completion
    // by value; a template, so a reply costs no wrapper of its own.
    template <typename Work>
    void CallAndWait(Work work, bool waitsForUser);

    ReplyHandler OnReply;
    ErrorHandler OnError;
    QObject Context;  // lives on the window thread; queued calls go to it
    std::shared_ptr<Shared> State;
};

}  // namespace pellor
