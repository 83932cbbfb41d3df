/*
 * Builds a complete raw-mode termios from the line settings in a local copy, and hands it back
 * only when the speed is in the table. The data-bit, parity and stop-bit helpers each overwrite
 * just their own bits of c_cflag, so what the port had there before does not leak through. No
 * device is touched here; the caller applies the structure.
 */
#include "termios_settings.h"

#include <array>
#include <utility>

namespace pellor {
namespace {

// Numeric rates to the driver's codes: glibc's cfsetspeed would also take
// the codes themselves, so a rate of 13 would quietly mean 9600.
constexpr std::array<std::pair<uint32_t, speed_t>, 30> Speeds = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

// Needs an exact match: 9600 sets B9600 for both directions, while 9601 runs through the table and
// returns false.
bool SetSpeed(termios& t, uint32_t baudRate) {
    for (const auto& [rate, code] : Speeds) {
        if (rate == baudRate) return cfsetispeed(&t, code) == 0 && cfsetospeed(&t, code) == 0;
    }
    return false;
}

void SetDataBits(termios& t, uint8_t dataBits) {
    // CS5 is 0 on Linux, so without this clearing the old size would survive a request for 5 bits.
    t.c_cflag &= ~CSIZE;
    switch (dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
    }
}

void SetParity(termios& t, char parity) {
    // Cleared first, so an unknown letter ends as no parity.
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
        case 'E':
            t.c_cflag |= PARENB;
            break;
        case 'O':
            t.c_cflag |= PARENB | PARODD;
            break;
        // Mark and space are a parity bit stuck at 1 or 0.
        case 'M':
            // With CMSPAR, PARODD picks the stuck value: set for 1, clear for 0.
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 'S':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
}

void SetStopBits(termios& t, uint8_t stopBits) {
    // termios has no one and a half: the nearest is two.
    if (stopBits == 0)
        t.c_cflag &= ~CSTOPB;
    else
        t.c_cflag |= CSTOPB;
}

}  // namespace

bool ApplyLineSettings(termios& t, const LineSettings& settings) {
    termios next = t;
    // Must come before the helpers: it sets 8 data bits and no parity itself, and would undo
    // theirs.
    cfmakeraw(&next);
    next.c_cflag |= CLOCAL | CREAD;
    next.c_cflag &= ~CRTSCTS;
    // cfmakeraw clears IXON but leaves IXOFF and IXANY as they were.
    next.c_iflag &= ~(IXON | IXOFF | IXANY);
    // A blocking read waits for at least one byte, with no timer.
    next.c_cc[VMIN] = 1;
    next.c_cc[VTIME] = 0;
    if (!SetSpeed(next, settings.BaudRate)) return false;
    SetDataBits(next, settings.DataBits);
    SetParity(next, settings.Parity);
    SetStopBits(next, settings.StopBits);
    t = next;
    return true;
}

}  // namespace pellor
