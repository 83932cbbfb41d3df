// The web view's texts, by number, in the language the browser asked for;
// one table per language, like the window's and pellor-flash's.
#pragma once

#include <string>

#include "text_table.h"

namespace pellor::line::view {

enum ViewText : int {
    TextNavLine = 1700,
    TextNavYield = 1701,
    TextNavThroughput = 1702,
    TextNavUnit = 1703,
    TextNavReleases = 1704,
    TextTitle = 1705,
    TextDataFrom = 1706,
    TextPort = 1710,
    TextUnit = 1711,
    TextProduct = 1712,
    TextState = 1713,
    TextProgress = 1714,
    TextRate = 1715,
    TextResends = 1716,
    TextFReplies = 1717,
    TextSince = 1718,
    TextLastResults = 1719,
    TextStarted = 1720,
    TextResult = 1721,
    TextCause = 1722,
    TextNoUnitInProgress = 1723,
    TextNoStation = 1724,
    TextStationSilent = 1725,
    TextLiveNeedsDatabase = 1726,
    TextUnitsInProgress = 1727,
    TextBytesPerSecond = 1728,
    TextStateConnecting = 1730,  // then downloading, confirming, upgrading, verifying
    TextResultSucceeded = 1735,  // then failed, stopped, interrupted
    TextYieldHeading = 1740,
    TextDay = 1741,
    TextFrom = 1742,
    TextTo = 1743,
    TextShow = 1744,
    TextByStation = 1745,
    TextByProduct = 1746,
    TextStation = 1747,
    TextUnits = 1748,
    TextFirstPassYield = 1749,
    TextFinalYield = 1750,
    TextFailureCauses = 1751,
    TextFailures = 1752,
    TextNoFailures = 1753,
    TextNoAttemptsInPeriod = 1754,
    TextCumulativeShare = 1755,
    TextYieldNote = 1756,
    TextThroughputHeading = 1760,
    TextHour = 1761,
    TextNoThroughput = 1762,
    TextTotal = 1763,
    TextUnitSearch = 1765,
    TextSearch = 1766,
    TextNoAttemptsFor = 1767,
    TextRelease = 1768,
    TextVersionBefore = 1769,
    TextVersionAfter = 1770,
    TextAttemptStation = 1771,
    TextAdapter = 1772,
    TextEnded = 1773,
    TextAttemptsFor = 1774,
    TextUnitSearchHint = 1775,
    TextVersion = 1780,
    TextAddedBy = 1781,
    TextApprovedBy = 1782,
    TextUnitsFlashed = 1783,
    TextNoReleases = 1784,
    TextReleaseDraft = 1785,  // then approved, retired
    TextReleasesFromJournal = 1788,
    TextApprovedWhenFlashed = 1789,
    TextReleaseState = 1790,
    TextRecordsUnavailable = 1791,
    TextRecordsUnavailableNote = 1792,
    TextDuplicateUnit = 1793,
};

// The text in language, empty where that language has none.
std::string ViewTextIn(int number, Language language);

// A live unit's state or an attempt's result in language; the key itself
// when the table has no word for it.
std::string StateText(const std::string& state, Language language);
std::string ResultText(const std::string& result, Language language);
std::string ReleaseStateText(const std::string& state, Language language);

}  // namespace pellor::line::view
