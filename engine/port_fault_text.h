// A serial port's fault told to people: the caption and text of the
// "Application Error" box that both windows show, which pellor-flash logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "port_fault_facts.h"

namespace pellor {

inline constexpr char ApplicationErrorCaption[] = "Application Error";

// The failed call by the name the box has always given it, on every system.
const char* PortCallName(PortOperation operation);
// The box's text, with the system's own words for the error.
std::string DescribePortFault(const PortFaultFacts& fault);
// Sized to fit whatever the system's text is: nothing is cut.
std::string ComposePortError(std::string_view callName, std::string_view systemText, int32_t portNumber);

}  // namespace pellor
