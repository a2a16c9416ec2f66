#pragma once

#include <QtGlobal>

// The width of the depot window's left column (the source list), in points. The drop highlight's item-area
// frame starts to its right.
inline constexpr qreal kNVLeftTableWidth = 185.0;
