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

}  // namespace pellor
