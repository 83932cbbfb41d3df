// The numbers of the texts the program loads, named once for every caller.
// The texts themselves are in res/texts_*.txt; a number with no text in the
// language in force loads as nothing.
#pragma once

namespace pellor {

inline constexpr int TextAboutEntry = 101;         // Chinese only: the About menu entry
inline constexpr int TextOpenPortFirst = 1100;     // "Please open the serial port first!"
inline constexpr int TextError = 1101;             // "Error"
inline constexpr int TextOpenFileFirst = 1102;     // "Please open the firmware file first!"
inline constexpr int TextWrongFile = 1103;         // "Please select the correct firmware file!"
inline constexpr int TextKeepPower = 1104;         // "Don't turn off the power supply ..."
inline constexpr int TextWarning = 1105;           // "Warning"
inline constexpr int TextFileLength = 1106;        // "File length: "
inline constexpr int TextBytes = 1107;             // " Bytes"
inline constexpr int TextFirmwareFile = 1108;      // "Firmware file: "
inline constexpr int TextOpenedSuccess = 1109;     // " opened successfully!"
inline constexpr int TextPortClosing = 1110;       // "Closing the serial port successfully!"
inline constexpr int TextPortOpenedHead = 1111;    // " Opened succeed, Baud rate:"
inline constexpr int TextPortOpenedTail = 1112;    // ", Data bit:8, Stop bit:1, odd-even:NONE"
inline constexpr int TextMonitorFailed = 1113;     // "Creating Comm Port listening thread failure!"
inline constexpr int TextPortOpenFailed = 1114;    // "Unable to open serial port!"
inline constexpr int TextNoResponse = 1115;        // "Antenna system without response...!"
inline constexpr int TextUpgradeSuccess = 1116;    // "System upgrade success!!!"
inline constexpr int TextDownloadComplete = 1117;  // "Firmware downloading completion,..."
inline constexpr int TextDownloaded = 1118;        // "Have been downloaded: "
inline constexpr int TextSynchronized = 1119;      // "System synchronization success, ..."
inline constexpr int TextCrcError = 1120;          // "CRC check error!"
inline constexpr int TextVersion = 1121;           // "Current Firmware version:"
inline constexpr int TextConnected = 1122;         // "Antenna is connected succeed!"
inline constexpr int TextConnecting = 1123;        // "Trying to connect to the antenna..."
inline constexpr int TextSendingLength = 1124;     // "The length of the frimware file is being transmitted. "
inline constexpr int TextStopped = 1125;           // "Stop download firmware file!"
inline constexpr int TextClosingSucceed = 1126;    // "Closing firmware file succeed!"
inline constexpr int TextFileUnreadable = 1130;    // "The firmware file cannot be read, download stopped!"
inline constexpr int TextProductVersion = 1200;    // "Quintar V1.0"
inline constexpr int TextMaker = 1201;             // the maker's name
inline constexpr int TextLinkLost = 1300;          // "The connection to the antenna was lost! ..."
inline constexpr int TextFileOpenFailed = 1301;    // "Unable to open firmware file: " path
inline constexpr int TextReason = 1302;            // ", reason: " why
inline constexpr int TextNotPlainFile = 1303;      // "not a regular file"
inline constexpr int TextFileTooLarge = 1304;      // "Firmware file too large to download (4 GiB or more): "
inline constexpr int TextQuitMidUpdate = 1305;     // "A firmware download is in progress. ... Quit anyway?"
inline constexpr int TextImageChanged = 1306;      // "The firmware file changed during the download; ..."

// Why a port would not open: cause and remedy below "Unable to open serial port!".
inline constexpr int TextDeniedNotInGroup = 1400;   // "Permission denied: %1 belongs to the group %2, ..."
inline constexpr int TextJoinGroup = 1401;          // "Add your user to the group, ..."
inline constexpr int TextDeniedUntilLogin = 1402;   // "Permission denied: your user is in the group %1, ..."
inline constexpr int TextLogInAgain = 1403;         // "Log out and in again (or restart), ..."
inline constexpr int TextDeniedOwnerOnly = 1404;    // "Permission denied: only %1 may open %2."
inline constexpr int TextAskForAccess = 1405;       // "Run Pellor as a user who may open it, ..."
inline constexpr int TextBusyHeldBy = 1406;         // "The port is busy: %1 holds it."
inline constexpr int TextHolder = 1407;             // "%1 (process %2)"
inline constexpr int TextBusyUnknownHolder = 1408;  // "The port is busy: another program holds it."
inline constexpr int TextCloseHolder = 1409;        // "Close that program, or choose another port."
inline constexpr int TextDeviceGone = 1410;         // "The device no longer exists: %1."
inline constexpr int TextReconnect = 1411;          // "Plug the adapter in again, or choose another port."
inline constexpr int TextModemManager = 1412;       // "ModemManager is running and may be probing %1, ..."
inline constexpr int TextModemManagerRule = 1413;   // "To have it leave the device alone, ..."
inline constexpr int TextVendorIdUnknown = 1414;    // "Replace xxxx with the adapter's vendor id, ..."
inline constexpr int TextOpenRefused = 1415;        // "The system refused to open %1: %2."
inline constexpr int TextNoSuchPort = 1416;         // "There is no such port on this computer."
inline constexpr int TextChoosePresentPort = 1417;  // "Choose one of the ports present.

// The window's own, beyond the original texts.
inline constexpr int TextNotRecorded = 1418;  // "The download cannot be recorded, so it is not started: " why

}  // namespace pellor
