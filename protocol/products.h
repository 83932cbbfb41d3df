// The antenna products the main window offers, in the order of its product
// list, and the line speed each one talks at. A row's index is the product
// index that the baud rate, the file filter and the name check are keyed by.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pellor {

inline constexpr std::array<std::string_view, 4> ProductNames = {
    "K15",
    "K25 MainBoard",
    "K25 DisplayModel",
    "R35",
};

inline constexpr std::array<uint32_t, 4> ProductBaudRate = {
    9600,    // K15
    115200,  // K25 MainBoard
    19200,   // K25 DisplayModel
    9600,    // R35
};

}  // namespace pellor
