#include "port_error.h"

namespace pellor {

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
