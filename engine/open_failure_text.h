// Why a serial port would not open, told to people: the cause and what to do
// about it, in the language in force. The window shows it below "Unable to
// open serial port!"; pellor-flash prints it.
#pragma once

#include <string>

#include "open_failure_facts.h"

namespace pellor {

// One line per sentence, the commands to type on lines of their own;
// the system's text of the error when no known cause fits.
std::string DescribeOpenFailure(const OpenFailureFacts& facts);

}  // namespace pellor
