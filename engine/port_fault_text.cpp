/*
 * Turns a port fault into the message text: the operation becomes a call name, the error number
 * becomes the system's words, and ComposePortError joins both with the port number.
 */
#include "port_fault_text.h"

#include "system_error_text.h"

namespace pellor {

const char* PortCallName(PortOperation operation) {
    switch (operation) {
        case PortOperation::SetTimeouts:
            return "SetCommTimeouts()";
        case PortOperation::WatchEvents:
            return "SetCommMask()";
        case PortOperation::ReadSettings:
            return "GetCommState()";
        case PortOperation::ApplySettings:
            return "SetCommState()";
        case PortOperation::Wait:
            return "WaitCommEvent()";
        case PortOperation::Read:
            return "ReadFile()";
        case PortOperation::Write:
            return "WriteFile()";
        case PortOperation::FinishWrite:
            return "GetOverlappedResults() in WriteFile()";
    }
    // Reached when the value matches no case. With no default label, a compiler can warn about an
    // enumerator that is not handled.
    return "";
}

std::string DescribePortFault(const PortFaultFacts& fault) {
    return ComposePortError(PortCallName(fault.Operation), SystemErrorText(fault.Error), fault.PortNumber);
}

// The views need to last only for the call, since their text is copied. For WriteFile() on port 3
// the first line begins "WARNING:  WriteFile() Failed" and the last reads "Port: 3".
std::string ComposePortError(std::string_view callName, std::string_view systemText, int32_t portNumber) {
    // Two blanks after the colon, as the box has always read.
    std::string message = "WARNING:  ";
    message += callName;
    message += " Failed with the following error: \n";
    message += systemText;
    message += "\nPort: ";
    message += std::to_string(portNumber);
    message += "\n";
    return message;
}

}  // namespace pellor
