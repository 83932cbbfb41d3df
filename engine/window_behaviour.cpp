/*
 * Keeps the main window's port list current, passes its commands on and stores the choices the
 * next run begins with. Start comes first; after that the window calls OnCommand, OnPortsChanged
 * and MayClose, and the update session calls back through ChooseFile when it needs a path. Listed
 * mirrors the view's port rows index for index, so a row added to or removed from one must change
 * in the other in the same step. OpenPortName is set after a successful open and cleared on close,
 * and FindPorts reads it to leave that port unprobed.
 */
#include "window_behaviour.h"

#include <algorithm>

#include "control_states.h"
#include "port_identity.h"
#include "port_names.h"
#include "products.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor {
namespace {

// What the port is, one fact a line: its device as the system names it (and
// where its link leads), the by-id link, and the adapter's maker, name, ids,
// serial number and driver.
std::string PortDescription(int32_t portNumber, const PortIdentity& identity) {
    // An empty part adds no newline either, so a port with no by-id link and no known adapter gets
    // just the DescribePort text.
    std::string text = DescribePort(portNumber);
    if (!identity.ById.empty()) text += "\n" + identity.ById;
    const std::string adapter = DescribeAdapter(identity);
    if (!adapter.empty()) text += "\n" + adapter;
    return text;
}

}  // namespace

// FileChooser is a private base, so only code inside the class can hand *this to the session as
// its chooser.
WindowBehaviour::WindowBehaviour(WindowServices& services, WindowView& view, SessionHost& host,
                                 SettingsStore& store, PortProber probe)
    : Services(services),
      View(view),
      Memory(store),
      PortProbes(std::move(probe)),
      Updates(services, host, *this) {}

void WindowBehaviour::Start() {
    // Nothing is chosen yet, so the remembered port is, or else the first.
    RefreshPorts();
    ChooseRememberedProduct();
    ApplyControlRow(Services, rows::ClosedPort);
    Services.EnableControl(ControlId::CloseFirmwareFile, false);
}

void WindowBehaviour::ChooseRememberedProduct() {
    int row = 0;
    if (const std::optional<std::string> remembered = Memory.Product()) {
        const auto found = std::find_if(Products.begin(), Products.end(),
                                        [&](const Product& product) { return product.Name == *remembered; });
        // The row is the distance from the first product. A remembered name that is not in the
        // list leaves row 0, just as no name does.
        if (found != Products.end()) row = static_cast<int>(found - Products.begin());
    }
    View.SelectProduct(row);
}

void WindowBehaviour::OnCommand(ControlId item) {
    if (Updates.PortBusy()) return;
    switch (item) {
        case ControlId::OpenComm:
            return OnOpenComm();
        case ControlId::CloseComm:
            return OnCloseComm();
        case ControlId::GetFirmwareVersion:
            return Updates.GetFirmwareVersion();
        case ControlId::OpenFirmwareFile:
            return Updates.OpenFirmwareFile();
        case ControlId::StartDownloading:
            return Updates.StartDownloading();
        case ControlId::About:
            return View.ShowAbout();
        case ControlId::Exit:
            return OnExit();
        case ControlId::ConnectAntenna:
            return Updates.ConnectAntenna();
        case ControlId::StopDownloading:
            return Updates.StopDownloading();
        case ControlId::CloseFirmwareFile:
            return Updates.CloseFirmwareFile();
        default:
            return;
    }
}

// PortBusy is tested first, so no question appears while a port call waits. Exit needs only
// MayQuit, because OnCommand has already dropped it in that state.
bool WindowBehaviour::MayClose() { return !Updates.PortBusy() && MayQuit(); }

bool WindowBehaviour::MayQuit() {
    if (!Updates.UpdateInProgress()) return true;
    return View.AskYesNo(Text(TextQuitMidUpdate), Text(TextWarning));
}

void WindowBehaviour::OnExit() {
    if (!MayQuit()) return;
    Updates.Exit();
    View.EndWindow();
}

void WindowBehaviour::OnOpenComm() {
    const int row = View.SelectedPort();
    const bool listed = row >= 0 && row < static_cast<int>(Listed.size());
    const std::string name = listed ? Listed[static_cast<size_t>(row)].Name : std::string();
    if (!Updates.OpenComm(name)) return;

    OpenPortName = name;
    // Remembered only once it worked: the next run starts from a good choice.
    if (const Product* product = ProductAt(Services.ProductIndex()))
        Memory.SetProduct(std::string(product->Name));
    const std::string& key = Listed[static_cast<size_t>(row)].IdentityKey;
    // A port of unknown identity leaves the earlier key in the store. An empty key written here
    // would match the first unidentified row in PreferredPortRow.
    if (!key.empty()) Memory.SetPortKey(key);
}

void WindowBehaviour::OnCloseComm() {
    Updates.CloseComm();
    // The closed port is listed again only if its device is still there.
    OpenPortName.clear();
    RefreshPorts();
}

void WindowBehaviour::OnPortsChanged() { RefreshPorts(); }

std::optional<std::string> WindowBehaviour::ChooseFile(const std::string& qtFilter) {
    std::optional<std::string> path = View.ChooseFileIn(qtFilter, Memory.FileFolder().value_or(""));
    // Stored as soon as a file is chosen, before the caller tries to open it. Cancelling keeps the
    // old folder.
    if (path) Memory.SetFileFolderOf(*path);
    return path;
}

std::vector<std::string> WindowBehaviour::FindPorts() {
    // The open port is left alone: it is listed while it is open, whatever
    // its device or its link does meanwhile.
    const bool open = !OpenPortName.empty() && Updates.PortOpen();
    const std::string openPath =
        open ? ResolvePortPath(PortNumberFromName(OpenPortName).value_or(0)).value_or("") : "";
    std::vector<std::string> names = ScanPorts([&](const std::string& path) {
        if (open && path == openPath) return PortProbe{true, {}};
        return PortProbes(path);
    });
    // The scan can miss the open port once its device is gone, so its name is put back and the
    // order restored.
    if (open && std::find(names.begin(), names.end(), OpenPortName) == names.end()) {
        names.push_back(OpenPortName);
        std::sort(names.begin(), names.end());
    }
    return names;
}

void WindowBehaviour::RefreshPorts() {
    // The choice is kept by name, because the removals and inserts below shift the row numbers.
    const int chosenRow = View.SelectedPort();
    const std::string chosen = chosenRow >= 0 && chosenRow < static_cast<int>(Listed.size())
                                   ? Listed[static_cast<size_t>(chosenRow)].Name
                                   : std::string();
    const std::vector<std::string> names = FindPorts();
    // Runs from the last row up, so an erase moves only rows already checked. With COM1, COM3,
    // COM4 and the last two gone, a forward loop would erase row 1, move COM4 into it and step
    // past it.
    for (int row = static_cast<int>(Listed.size()) - 1; row >= 0; --row) {
        if (std::find(names.begin(), names.end(), Listed[static_cast<size_t>(row)].Name) != names.end())
            continue;
        Listed.erase(Listed.begin() + row);
        View.RemovePort(row);
    }

    // The names come sorted by text (COM10 before COM2), as the list keeps them.
    for (const std::string& name : names) {
        // Finds the first row not below the name in text order. With COM1 and COM3 listed, COM10
        // stops at row 1 and is inserted between them; a name already there stops on its own row
        // and is not added twice.
        size_t row = 0;
        while (row < Listed.size() && Listed[row].Name < name) ++row;
        if (row == Listed.size() || Listed[row].Name != name) {
            Listed.insert(Listed.begin() + static_cast<std::ptrdiff_t>(row), PortEntry{name, {}});
            View.InsertPort(static_cast<int>(row), name);
        }
        const std::optional<int32_t> number = PortNumberFromName(name);
        const std::optional<PortIdentity> identity = number ? ReadPortIdentity(*number) : std::nullopt;
        // Read again for rows that stay too, since another adapter may now answer to the same
        // name.
        Listed[row].IdentityKey = identity ? IdentityKey(*identity) : std::string();
        if (identity) View.DescribePortRow(static_cast<int>(row), PortDescription(*number, *identity));
    }

    const auto kept = std::find_if(Listed.begin(), Listed.end(), [&](const PortEntry& entry) {
        return !chosen.empty() && entry.Name == chosen;
    });
    // Selected again on each refresh, as the chosen port may have moved to another row. If it has
    // gone, or none was chosen, the remembered port gets its turn.
    View.SelectPort(kept != Listed.end() ? static_cast<int>(kept - Listed.begin()) : PreferredPortRow());
}

int WindowBehaviour::PreferredPortRow() const {
    if (const std::optional<std::string> key = Memory.PortKey()) {
        for (size_t row = 0; row < Listed.size(); ++row)
            if (Listed[row].IdentityKey == *key) return static_cast<int>(row);
    }
    return Listed.empty() ? -1 : 0;
}

}  // namespace pellor
