/*
 * Works out the window's starting rectangle and the scroll step for a wheel turn, in plain integer
 * arithmetic.
 */
#include "window/window_geometry.h"

#include <algorithm>

namespace {
// Rounds toward minus infinity for b > 0: floor_div(-1, 2) is -1, where plain division gives 0.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

QRect initial_window_geometry(int sw, int sh) {
    const int width = std::min(880, std::max(600, sw - 80));
    const int height = std::min(740, std::max(440, sh - 120));
    const int x = std::max(0, floor_div(sw - width, 2));
    const int y = std::max(0, floor_div(sh - height, 2) - 20);
    return {x, y, width, height};
}

int wheel_scroll_units(int delta) { return -(delta / 120); }  // C++ division truncates toward zero
