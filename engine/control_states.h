// The button rows the update logic switches between, each a named table of
// the controls it touches. A row names only what it changes: controls it
// leaves out keep their state.
#pragma once

#include <span>

#include "window_services.h"

namespace pellor {

struct ControlState {
    ControlId Item;
    bool Enabled;
};

using ControlRow = std::span<const ControlState>;

inline void ApplyControlRow(WindowServices& window, ControlRow row) {
    for (const ControlState& state : row) window.EnableControl(state.Item, state.Enabled);
}

namespace rows {

using enum ControlId;

// No port held: only Open Comm leads on.
inline constexpr ControlState ClosedPort[] = {
    {OpenComm, true},          {CloseComm, false},
    {ConnectAntenna, false},   {GetFirmwareVersion, false},
    {OpenFirmwareFile, false}, {StartDownloading, false},
    {StopDownloading, false},
};

// Open Comm succeeded: connect, or close again.
inline constexpr ControlState PortOpened[] = {
    {ProductList, false},      {OpenComm, false},         {GetFirmwareVersion, false},
    {OpenFirmwareFile, false}, {StartDownloading, false}, {StopDownloading, false},
    {CloseComm, true},         {ConnectAntenna, true},
};

// Connect Antenna pressed.
inline constexpr ControlState Connecting[] = {
    {ConnectAntenna, true},
    {CloseComm, true},
    {StopDownloading, false},
};

// The antenna answered CONNECT.
inline constexpr ControlState Connected[] = {
    {OpenComm, false},        {CloseComm, true},         {ConnectAntenna, true},   {GetFirmwareVersion, true},
    {OpenFirmwareFile, true}, {StartDownloading, false}, {StopDownloading, false},
};

// A download runs: only Stop downloading.
inline constexpr ControlState Downloading[] = {
    {OpenComm, false},           {CloseComm, false},        {ConnectAntenna, false},
    {GetFirmwareVersion, false}, {OpenFirmwareFile, false}, {CloseFirmwareFile, false},
    {StartDownloading, false},   {StopDownloading, true},
};

// The upgrade animation has ended.
inline constexpr ControlState UpgradeDone[] = {
    {CloseComm, true},
    {StopDownloading, false},
};

// A download stopped, by the technician or because the file failed.
inline constexpr ControlState Halted[] = {
    {OpenComm, false},           {CloseComm, true},         {ConnectAntenna, true},
    {GetFirmwareVersion, false}, {OpenFirmwareFile, false}, {CloseFirmwareFile, false},
    {StartDownloading, false},   {StopDownloading, false},
};

// The line to the antenna is gone: only Close Comm leads on.
inline constexpr ControlState LinkLost[] = {
    {OpenComm, false},           {CloseComm, true},         {ConnectAntenna, false},
    {GetFirmwareVersion, false}, {OpenFirmwareFile, false}, {CloseFirmwareFile, false},
    {StartDownloading, false},   {StopDownloading, false},
};

// A file was chosen (or the chooser cancelled): start, or close the file.
inline constexpr ControlState FileChosen[] = {
    {OpenComm, false},           {CloseComm, false},        {ConnectAntenna, false},
    {GetFirmwareVersion, false}, {OpenFirmwareFile, false}, {CloseFirmwareFile, true},
    {StartDownloading, true},
};

// Close Firmware File pressed.
inline constexpr ControlState FileClosed[] = {
    {OpenFirmwareFile, true}, {ConnectAntenna, true},     {GetFirmwareVersion, true},
    {CloseComm, true},        {CloseFirmwareFile, false}, {StartDownloading, false},
};

}  // namespace rows
}  // namespace pellor
