// The whole number of device pixels per unit that a windowed backend draws with, from the
// settings toolkits read for high-density screens. Every coordinate the program works with
// (positions, sizes, shapes, the cursor, the work area, the command language and profile
// files) is in units; only pictures are in device pixels, so that a saved place means the
// same place at every scale, pictures are scaled by whole pixels and text is drawn sharp.
#pragma once

#include <string>

namespace platform {

// The most a backend scales by: beyond it a character's pictures and surfaces would take
// more memory than a screen of that density needs.
constexpr int kMaxDisplayScale = 4;

// What the scale is made from: the X resource Xft.dpi (0 when not set) and the toolkit's
// variables (null when not set): QT_ENABLE_HIGHDPI_SCALING ("0" ignores the screen's
// density), QT_SCREEN_SCALE_FACTORS (the first screen's factor replaces the density's),
// QT_SCALE_FACTOR (multiplies) and QT_SCALE_FACTOR_ROUNDING_POLICY (how the screen's
// factor becomes whole: Round, Ceil, Floor or RoundPreferFloor; unset or PassThrough
// rounds as Round, since pictures scale by whole pixels only).
struct ScaleSettings {
    double xftDpi = 0;
    const char* enableHighDpiScaling = nullptr;
    const char* screenScaleFactors = nullptr;
    const char* scaleFactor = nullptr;
    const char* roundingPolicy = nullptr;
};

// The scale, 1 to kMaxDisplayScale. A value that is no positive number, or a scale past
// the bound, is described in `warning` (empty when everything was taken as it is).
int DisplayScaleOf(const ScaleSettings& settings, std::string& warning);

// The value of Xft.dpi in the text of the X resources (RESOURCE_MANAGER); 0 without one.
double XftDpiOf(const std::string& resources);

}  // namespace platform
