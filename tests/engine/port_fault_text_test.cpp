// The "Application Error" box's text for a port fault: each failed step by
// the call name the box has always given, and the system's text kept whole.
#include "port_fault_text.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "system_error_text.h"

namespace pellor {
namespace {

TEST(ComposePortError, KeepsTheWholeSystemText) {
    const std::string longText(5000, 'x');
    const std::pair<std::string, std::string> rows[] = {
        {"Input/output error",
         "WARNING:  ReadFile() Failed with the following error: \nInput/output error\nPort: 12\n"},
        {longText, "WARNING:  ReadFile() Failed with the following error: \n" + longText + "\nPort: 12\n"},
        {"", "WARNING:  ReadFile() Failed with the following error: \n\nPort: 12\n"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(ComposePortError("ReadFile()", text, 12), expected);
}

TEST(DescribePortFault, NamesEachStepAsTheBoxAlwaysHas) {
    const std::pair<PortOperation, std::string> rows[] = {
        {PortOperation::SetTimeouts, "SetCommTimeouts()"},
        {PortOperation::WatchEvents, "SetCommMask()"},
        {PortOperation::ReadSettings, "GetCommState()"},
        {PortOperation::ApplySettings, "SetCommState()"},
        {PortOperation::Wait, "WaitCommEvent()"},
        {PortOperation::Read, "ReadFile()"},
        {PortOperation::Write, "WriteFile()"},
        {PortOperation::FinishWrite, "GetOverlappedResults() in WriteFile()"},
    };
    for (const auto& [operation, callName] : rows) {
        SCOPED_TRACE(callName);
        // Whether the device is gone changes nothing in the words.
        for (const bool gone : {false, true}) {
            EXPECT_EQ(DescribePortFault({operation, EIO, gone, 3}),
                      "WARNING:  " + callName + " Failed with the following error: \n" +
                          SystemErrorText(EIO) + "\nPort: 3\n");
        }
    }
}

}  // namespace
}  // namespace pellor
