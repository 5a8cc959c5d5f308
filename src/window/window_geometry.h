#pragma once
#include <QRect>

// The window's size and place on a screen of sw x sh pixels: at most 880x740, at least 600x440,
// centred horizontally and 20 pixels above the vertical centre.
QRect initial_window_geometry(int sw, int sh);

// Units the form scrolls for a wheel delta (120 per notch): one notch away from the user scrolls one
// unit up; part notches scroll nothing.
int wheel_scroll_units(int delta);
