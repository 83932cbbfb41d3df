// pellor-flash's own texts, by number, in the language in force; the
// window's texts it shares (the power warning, " Bytes") come from the
// engine's table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "text_table.h"

namespace pellor::flash {

// Each constant is the number its text is looked up by in the table FlashTexts returns, so a value
// changed here alone brings up another text, or an empty one. The numbers are not contiguous: 1513
// and 1514, for instance, have no constant.
inline constexpr int TextFlashLeft = 1500;
inline constexpr int TextFlashResends = 1501;
inline constexpr int TextFlashFReplies = 1502;
inline constexpr int TextFlashSucceeded = 1503;
inline constexpr int TextFlashFailed = 1504;
inline constexpr int TextFlashStopped = 1505;
inline constexpr int TextFlashSkipped = 1506;
// The first of three pieces: the unit adds the timeout's number and then TextFlashSeconds, with
// nothing in between, so any space between them has to be part of the texts.
inline constexpr int TextFlashNoValidReply = 1507;
inline constexpr int TextFlashSeconds = 1508;
// Why a scanned port was skipped: it stayed silent for AnswerWithin. A unit silent for the whole
// Timeout fails with TextFlashNoValidReply instead.
inline constexpr int TextFlashNoAnswer = 1509;
// Only the start of a line: the port's fault in its own words follows, or TextFlashLinkLost when
// the link goes before the image is confirmed.
inline constexpr int TextFlashPortLost = 1510;
inline constexpr int TextFlashInterrupted = 1511;
inline constexpr int TextFlashFileChanged = 1512;
// The file's path is joined straight on, and a reason, where one is known, follows in brackets.
// The empty, too large and wrong name texts take the path alone.
inline constexpr int TextFlashFileUnreadable = 1515;
inline constexpr int TextFlashFileEmpty = 1516;
inline constexpr int TextFlashFileTooLarge = 1517;
inline constexpr int TextFlashNotAFile = 1518;
inline constexpr int TextFlashWrongName = 1519;
inline constexpr int TextFlashDigestMismatch = 1520;
inline constexpr int TextFlashDigestFound = 1521;
inline constexpr int TextFlashUnknownProduct = 1522;
inline constexpr int TextFlashProducts = 1523;
inline constexpr int TextFlashPortTwice = 1524;
inline constexpr int TextFlashNoPort = 1525;
inline constexpr int TextFlashBadPort = 1526;
inline constexpr int TextFlashBadPortHint = 1527;
inline constexpr int TextFlashNeedsYes = 1528;
inline constexpr int TextFlashConfirm = 1529;
inline constexpr int TextFlashNotConfirmed = 1530;
inline constexpr int TextFlashNoPortFound = 1531;
inline constexpr int TextFlashNoPortOpened = 1532;
inline constexpr int TextFlashStopping = 1533;
inline constexpr int TextFlashSummary = 1534;
inline constexpr int TextFlashWatching = 1535;
inline constexpr int TextFlashBadDigest = 1536;
inline constexpr int TextFlashLogDirFailed = 1537;
inline constexpr int TextFlashNoUnitAnswered = 1538;
inline constexpr int TextFlashPortAppeared = 1539;
inline constexpr int TextFlashPortWentAway = 1540;
// Put before the reason the port would not open, or before the engine's own text when no reason
// came with the event.
inline constexpr int TextFlashCannotOpenPort = 1541;
inline constexpr int TextFlashImageChanged = 1542;
// Joined with the baud rate and then TextFlashBaud into one line.
inline constexpr int TextFlashOpened = 1543;
inline constexpr int TextFlashBaud = 1544;
inline constexpr int TextFlashConnected = 1545;
inline constexpr int TextFlashVersion = 1546;
// The image's length follows, then the engine's byte text.
inline constexpr int TextFlashDownloading = 1547;
inline constexpr int TextFlashConfirmed = 1548;
inline constexpr int TextFlashCrcResent = 1549;
inline constexpr int TextFlashSilenceResent = 1550;
inline constexpr int TextFlashLinkLost = 1551;
inline constexpr int TextFlashStoppedConfirmed = 1552;
inline constexpr int TextFlashChangedWhileChecked = 1553;
inline constexpr int TextFlashChecking = 1554;
inline constexpr int TextFlashImageSettling = 1555;
inline constexpr int TextFlashTooFewUnits = 1556;
inline constexpr int TextFlashUnitsAnswered = 1557;
// Used twice for one failure, in the unit's log and as its result's error, each time followed by
// the journal's problem.
inline constexpr int TextFlashJournalFailed = 1558;
inline constexpr int TextFlashAskUnitId = 1559;
inline constexpr int TextFlashDatabaseProblem = 1560;
inline constexpr int TextFlashDatabaseBack = 1561;
inline constexpr int TextFlashEndsUnrecorded = 1562;
inline constexpr int TextFlashVerifying = 1563;
inline constexpr int TextFlashVersionAfter = 1564;
// One message in four pieces: this, the version read, TextFlashVersionExpected, the version
// wanted. A change of wording has to suit both texts.
inline constexpr int TextFlashVersionMismatch = 1565;
inline constexpr int TextFlashVersionExpected = 1566;
// Ends like TextFlashNoValidReply, with the timeout's number and TextFlashSeconds.
inline constexpr int TextFlashVersionUnread = 1567;
inline constexpr int TextFlashRelease = 1568;
inline constexpr int TextFlashReleaseFromCache = 1569;
inline constexpr int TextFlashReleaseCached = 1570;
inline constexpr int TextFlashLiveProblem = 1571;
inline constexpr int TextFlashLiveBack = 1572;
inline constexpr int TextFlashReleaseChanged = 1573;
inline constexpr int TextFlashReleaseWithdrawn = 1574;
inline constexpr int TextFlashUnitsRefused = 1575;
inline constexpr int TextFlashOwnRecordsRefused = 1590;
inline constexpr int TextFlashOtherRecordsRefused = 1591;
inline constexpr int TextFlashAttemptsWaiting = 1592;
inline constexpr int TextFlashInTheJournal = 1593;
inline constexpr int TextFlashReleaseDamaged = 1594;
inline constexpr int TextFlashReleaseFetchedAgain = 1595;
// Whole sentences, with {name} placeholders.
inline constexpr int TextFlashImageHeld = 1576;
inline constexpr int TextFlashAskUnitIdOn = 1577;
inline constexpr int TextFlashUnitIdTaken = 1578;
inline constexpr int TextFlashUnitIdNone = 1579;
inline constexpr int TextFlashUnitIdUndone = 1580;
inline constexpr int TextFlashUnitIdTooLate = 1581;
inline constexpr int TextFlashUnitIdRepeated = 1582;
inline constexpr int TextFlashInputEnded = 1583;
inline constexpr int TextFlashInputGone = 1584;
// Takes {reason}, the system's error text on one line; the unit's messages put TextFlashPortLost
// before it.
inline constexpr int TextFlashUnitHungUp = 1585;
inline constexpr int TextFlashImageNameNotUtf8 = 1586;
inline constexpr int TextFlashJournalPruned = 1596;
inline constexpr int TextFlashUnitIdTooLong = 1597;

const TextTable& FlashTexts();
// In the language in force; empty where there is none.
std::string FlashText(int number);
// The same with each {name} replaced by its value, in one pass: a value
// that itself holds "{port}" stays as it is.
std::string FlashText(int number, std::initializer_list<std::pair<std::string_view, std::string>> values);

}  // namespace pellor::flash
