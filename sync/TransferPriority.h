#pragma once

namespace nubo {

// The named transfer priorities. Priorities are plain integers, larger first;
// these are the three the program names.
namespace TransferPriority {
inline constexpr int background = 0;
inline constexpr int userInitiated = 10;
inline constexpr int urgent = 20;
} // namespace TransferPriority

} // namespace nubo
