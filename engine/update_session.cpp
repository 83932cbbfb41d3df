#include "update_session.h"

#include "control_states.h"
#include "open_failure_text.h"
#include "port_fault_text.h"
#include "port_names.h"
#include "products.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor {
namespace {

// Line settings every product uses at its own speed: no parity, 8 data
// bits, one stop bit, watching received characters and CTS, no timeouts.
LineSettings ProductLine(uint32_t baudRate) {
    return {.BaudRate = baudRate,
            .Parity = 'N',
            .DataBits = 8,
            .StopBits = 0,
            .Watched = {LineEvent::Received, LineEvent::Cts},
            .WriteBufferSize = 1024};
}

}  // namespace

UpdateSession::UpdateSession(WindowServices& window, SessionHost& host, FileChooser& chooser,
                             ReplyAssembler& assembler)
    : Window(window),
      Host(host),
      Log(window),
      PortOwner(
          host, assembler, [this](const ReplyHandoff& handoff) { Controller.OnPortReply(handoff); },
          [this](const PortFaultFacts& fault, std::function<void()> dismissed) {
              UpdateEvent event;
              event.Kind = UpdateEventKind::PortFault;
              event.Fault = fault;
              event.Detail = DescribePortFault(fault);
              Publish(event);
              Window.ShowPortError(event.Detail, std::move(dismissed));
          },
          [this] {
              // Not while the port is being closed: that already ends it all.
              if (!PortBusy()) Controller.OnPortLost();
          }),
      Controller(window, host, Port, Image, Events),
      FileCommands(window, Image, chooser, Events) {
    Events.Add(Log);
    Host.SetTimerHandler([this](TimerId id) { Controller.OnTimer(id); });
    Controller.Initialize();
}

UpdateSession::~UpdateSession() { Shutdown(); }

void UpdateSession::Shutdown() {
    // Detach first: a monitor thread blocked handing something over returns
    // at once, so closing the port cannot wait on a host that no longer
    // runs its loop.
    PortOwner.Detach();
    Exit();
}

bool UpdateSession::OpenComm(const std::string& portName) {
    if (portName.empty()) {
        Window.ShowBox(Text(TextOpenPortFirst), Text(TextError), BoxKind::Error);
        return false;
    }
    const std::optional<int32_t> number = PortNumberFromName(portName);
    const Product* product = ProductAt(Window.ProductIndex());
    const uint32_t baudRate = (product ? *product : Products[0]).BaudRate;

    bool opened = false;
    if (number) {
        ++PortCallDepth;
        opened = Port.Open(&PortOwner, *number, ProductLine(baudRate));
        --PortCallDepth;
    }
    UpdateEvent event;
    event.Port = portName;
    if (!opened) {
        // The box keeps its one line; why, and what to do about it, go below.
        const std::string cause =
            number ? DescribeOpenFailure(FindOpenFailureFacts(*number, Port.LastOpenError())) : std::string();
        Window.ShowDetailedBox(Text(TextPortOpenFailed), cause, Text(TextError), BoxKind::Error);
        event.Kind = UpdateEventKind::Failed;
        event.Cause = FailureCause::PortOpenFailed;
        event.Detail = cause;
        Publish(event);
        return false;
    }
    if (!Port.BeginMonitor()) {
        Window.ShowBox(Text(TextMonitorFailed), Text(TextError), BoxKind::Error);
        ClosePort();
        ApplyControlRow(Window, rows::ClosedPort);
        event.Kind = UpdateEventKind::Failed;
        event.Cause = FailureCause::MonitorFailed;
        Publish(event);
        return false;
    }
    Controller.PortOpened();
    event.Kind = UpdateEventKind::PortOpened;
    event.BaudRate = baudRate;
    Publish(event);
    ApplyControlRow(Window, rows::PortOpened);
    return true;
}

void UpdateSession::CloseComm() {
    // From here on no reply is acted on, also not one handed over while the
    // port closes.
    Controller.SetPortReady(false);
    Host.StopTimer(TimerId::Retry);
    Window.EnableControl(ControlId::ProductList, true);
    ApplyControlRow(Window, rows::ClosedPort);
    // Told before the port closes, and whether or not one is held.
    UpdateEvent event;
    event.Kind = UpdateEventKind::PortClosed;
    Publish(event);
    if (Port.IsOpen()) ClosePort();
}

void UpdateSession::Exit() {
    Image.Close();
    if (Port.IsOpen()) ClosePort();
    // The window may outlive its end for a moment; the animation must not
    // log its success line into a window the technician has left.
    Host.StopTimer(TimerId::Retry);
    Host.StopTimer(TimerId::Upgrade);
}

void UpdateSession::ClosePort() {
    Controller.SetPortReady(false);
    ++PortCallDepth;
    Port.Close();
    --PortCallDepth;
}

}  // namespace pellor
