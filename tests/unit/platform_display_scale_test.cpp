// The whole scale a windowed backend draws with, from the X resources and the toolkit's
// variables.
#include <gtest/gtest.h>

#include "platform/display_scale.h"

// The density counts as dpi / 96, so 144 gives 1.5, which becomes 2 by default and 1 with
// RoundPreferFloor. QT_SCALE_FACTOR multiplies it before rounding: 192 / 96 * 1.5 = 3.
TEST(DisplayScale, FromDensityAndVariables) {
    struct Case {
        const char* what;
        // Filled by position: dpi, density switch, screen factors, scale factor, rounding policy.
        // Reordering the fields of ScaleSettings would change what the rows mean; fields left out
        // keep their defaults.
        platform::ScaleSettings settings;
        int scale;
        // An unusable value is passed over with a warning while the other settings still count:
        // "big" with 192 dpi gives 2. Capping the scale warns as well, as with 960 / 96 * 3 = 30.
        bool warns;
    } cases[] = {
        {"nothing set", {}, 1, false},
        {"Xft.dpi 96", {96}, 1, false},
        {"Xft.dpi 192", {192}, 2, false},
        {"Xft.dpi 144 rounds to 2", {144}, 2, false},
        {"Xft.dpi 144, RoundPreferFloor", {144, nullptr, nullptr, nullptr, "RoundPreferFloor"}, 1, false},
        {"Xft.dpi 120, Ceil", {120, nullptr, nullptr, nullptr, "Ceil"}, 2, false},
        {"Xft.dpi 180, Floor", {180, nullptr, nullptr, nullptr, "Floor"}, 1, false},
        {"Xft.dpi 144, PassThrough is still whole", {144, nullptr, nullptr, nullptr, "PassThrough"}, 2, false},
        {"Xft.dpi 72 is never below 1", {72}, 1, false},
        {"density switched off", {192, "0"}, 1, false},
        {"density switched on", {192, "1"}, 2, false},
        {"QT_SCALE_FACTOR 2", {0, nullptr, nullptr, "2"}, 2, false},
        {"QT_SCALE_FACTOR with the density switched off", {192, "0", nullptr, "2"}, 2, false},
        {"QT_SCALE_FACTOR multiplies the density", {192, nullptr, nullptr, "1.5"}, 3, false},
        {"QT_SCALE_FACTOR 1.4 rounds to 1", {0, nullptr, nullptr, "1.4"}, 1, false},
        {"screen factors replace the density", {192, nullptr, "3;1"}, 3, false},
        {"a named screen's factor", {0, nullptr, "HDMI-1=2;DP-1=1"}, 2, false},
        {"QT_SCALE_FACTOR no number", {192, nullptr, nullptr, "big"}, 2, true},
        {"QT_SCALE_FACTOR negative", {0, nullptr, nullptr, "-2"}, 1, true},
        {"QT_SCALE_FACTOR with trailing text", {0, nullptr, nullptr, "2x"}, 1, true},
        {"screen factors without a number", {192, nullptr, "HDMI-1="}, 2, true},
        {"unknown rounding policy", {144, nullptr, nullptr, nullptr, "Sideways"}, 2, true},
        {"bounded", {0, nullptr, nullptr, "1e300"}, platform::kMaxDisplayScale, true},
        {"bounded with the density", {960, nullptr, nullptr, "3"}, platform::kMaxDisplayScale, true},
    };
    for (const Case& c : cases) {
        // Starts filled, so a call that finds nothing to warn about has to clear it.
        std::string warning = "left over";
        EXPECT_EQ(platform::DisplayScaleOf(c.settings, warning), c.scale) << c.what;
        EXPECT_EQ(!warning.empty(), c.warns) << c.what << ": " << warning;
    }
}

// A result of 0 means no usable density, whether the entry is missing, not a number or negative.
// The name must match in full from the start of its line, so neither "Xft.dpiX" nor "My.Xft.dpi"
// counts.
TEST(DisplayScale, XftDpiFromTheResources) {
    struct Case {
        const char* resources;
        double dpi;
    } cases[] = {
        {"", 0},
        {"Xft.dpi:\t192\n", 192},
        {"Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
        {"Xft.dpi: 96", 96},
        {"Xft.dpi:\tlarge\n", 0},
        {"Xft.dpi:\t-5\n", 0},
        {"Xft.dpiX:\t192\nMy.Xft.dpi:\t192\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::XftDpiOf(c.resources), c.dpi) << c.resources;
}
