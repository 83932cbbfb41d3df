/*
 * Builds the message one line at a time in a single string, settling on one cause: an empty path
 * first, then a device that is gone, then the error number. The first two return at once, so the
 * ModemManager advice can only follow a refusal by a device that still counts as present.
 * Sentences come from the text table, with values put in by Fill, while the command and the rule
 * to type are composed here.
 */
#include "open_failure_text.h"

#include <cerrno>
#include <initializer_list>

#include "system_error_text.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor {
namespace {

// Commands are the same in every language, so they are not in the table.
constexpr char CommandIndent[] = "    ";
constexpr char UnknownVendorId[] = "xxxx";

// The text with %1 .. %9 replaced in one pass, so a value that itself holds
// "%2" stays as it is.
std::string Fill(int number, std::initializer_list<std::string> values) {
    const std::string text = Text(number);
    std::string filled;
    for (size_t at = 0; at < text.size(); ++at) {
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        // "%2" gives index 1. A character below '1' wraps to a huge index, but the digit test
        // already rules it out.
        const size_t index = static_cast<size_t>(next - '1');
        // A digit with no value to match is copied as it stands: given two values, "%3" stays
        // "%3".
        if (text[at] == '%' && next >= '1' && next <= '9' && index < values.size()) {
            filled += *(values.begin() + index);
            ++at;
        } else {
            filled += text[at];
        }
    }
    return filled;
}

// The break goes before a line, not after it, so the text neither starts nor ends with an empty
// line.
void AddLine(std::string& text, const std::string& line) {
    if (!text.empty()) text += '\n';
    text += line;
}

void DescribeDenied(std::string& text, const OpenFailureFacts& facts) {
    // Tested first, because joining the group cannot help when the group itself has no access.
    if (!facts.GroupMayUse) {
        AddLine(text, Fill(TextDeniedOwnerOnly, {facts.Owner, facts.Device}));
        AddLine(text, Text(TextAskForAccess));
    } else if (facts.UserInGroup && !facts.LoginInGroup) {
        // A login gets its groups when it starts, so a membership added since then takes effect
        // only at the next one.
        AddLine(text, Fill(TextDeniedUntilLogin, {facts.Group, facts.Device}));
        AddLine(text, Text(TextLogInAgain));
    } else {
        AddLine(text, Fill(TextDeniedNotInGroup, {facts.Device, facts.Group}));
        AddLine(text, Text(TextJoinGroup));
        // Without -a, usermod -G would replace the user's other supplementary groups. The shell
        // expands $USER.
        AddLine(text, CommandIndent + std::string("sudo usermod -aG ") + facts.Group + " $USER");
    }
}

void DescribeBusy(std::string& text, const OpenFailureFacts& facts) {
    if (facts.Holders.empty()) {
        AddLine(text, Text(TextBusyUnknownHolder));
    } else {
        std::string holders;
        for (const PortHolder& holder : facts.Holders) {
            if (!holders.empty()) holders += ", ";
            holders += Fill(TextHolder, {holder.Program, std::to_string(holder.Pid)});
        }
        // The joined list is one value, and Fill does not scan it again, so a '%' in a program's
        // name survives.
        AddLine(text, Fill(TextBusyHeldBy, {holders}));
    }
    AddLine(text, Text(TextCloseHolder));
}

// ENODEV and ENXIO can come from a node that still exists with no device behind it.
bool MeansGone(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

}  // namespace

std::string DescribeOpenFailure(const OpenFailureFacts& facts) {
    std::string text;
    // Nothing stands behind the name, and nothing did: not a device gone.
    if (facts.Path.empty()) {
        AddLine(text, Text(TextNoSuchPort));
        AddLine(text, Text(TextChoosePresentPort));
        return text;
    }
    if (!facts.DeviceExists || MeansGone(facts.Error)) {
        AddLine(text, Fill(TextDeviceGone, {facts.Device.empty() ? facts.Path : facts.Device}));
        AddLine(text, Text(TextReconnect));
        return text;
    }
    if (facts.Error == EACCES || facts.Error == EPERM)
        DescribeDenied(text, facts);
    else if (facts.Error == EBUSY)
        DescribeBusy(text, facts);
    else
        AddLine(text, Fill(TextOpenRefused, {facts.Device, ErrnoText(facts.Error)}));

    if (facts.IsAcmDevice && facts.ModemManagerRunning) {
        // Together with the break AddLine adds, this leaves a blank line before the advice.
        text += '\n';
        AddLine(text, Fill(TextModemManager, {facts.Device}));
        AddLine(text, Text(TextModemManagerRule));
        const std::string vendor = facts.VendorId.empty() ? UnknownVendorId : facts.VendorId;
        AddLine(text, CommandIndent + std::string("ATTRS{idVendor}==\"") + vendor +
                          "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
        if (facts.VendorId.empty()) AddLine(text, Text(TextVendorIdUnknown));
    }
    return text;
}

}  // namespace pellor
