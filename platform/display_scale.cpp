/*
 * Turns the desktop's density settings into one whole drawing scale. The X resource text yields a
 * dpi, which the caller passes on in the settings; the screen's own factor is made whole first,
 * then multiplied by the general factor, and the product is made whole again and bounded. Bad
 * input never stops the calculation: it is skipped and described in the warning text.
 */
#include "platform/display_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// A positive, finite number making up the whole text; 0 otherwise.
double PositiveNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Trailing blanks are accepted, but anything else after the number refuses the whole text:
    // "1.5 " gives 1.5, "1.5x" gives 0.
    if (end == begin || !end || *end != '\0' || !std::isfinite(value) || value <= 0) return 0;
    return value;
}

void Warn(std::string& warning, const std::string& text) {
    if (!warning.empty()) warning += "; ";
    warning += text;
}

// For a factor of 1.5, Ceil and Round give 2, Floor and RoundPreferFloor give 1. An unknown policy
// adds a warning and still rounds.
double Rounded(double factor, const char* policy, std::string& warning) {
    const std::string name = policy ? policy : "";
    if (name == "Ceil") return std::ceil(factor);
    if (name == "Floor") return std::floor(factor);
    // Half-way goes down only here: 1.5 is 1.
    if (name == "RoundPreferFloor") return factor - std::floor(factor) > 0.5 ? std::ceil(factor) : std::floor(factor);
    if (!name.empty() && name != "Round" && name != "PassThrough")
        Warn(warning, "QT_SCALE_FACTOR_ROUNDING_POLICY \"" + name + "\" is unknown: rounded as Round");
    return std::round(factor);
}

}  // namespace

int DisplayScaleOf(const ScaleSettings& settings, std::string& warning) {
    warning.clear();
    double screen = 1;
    // Exactly "0" switches off both the dpi and the per-screen factors; the general factor further
    // down still applies.
    const bool densityCounts = !(settings.enableHighDpiScaling && std::strcmp(settings.enableHighDpiScaling, "0") == 0);
    if (densityCounts && settings.xftDpi > 0) screen = settings.xftDpi / 96.0;
    if (densityCounts && settings.screenScaleFactors && *settings.screenScaleFactors) {
        std::string first(settings.screenScaleFactors);
        // Keeps the first screen's entry and drops its name: "A=1.5;B=2" becomes "A=1.5", then
        // "1.5".
        first = first.substr(0, first.find(';'));
        if (size_t named = first.find('='); named != std::string::npos) first = first.substr(named + 1);
        if (double factor = PositiveNumber(first); factor > 0) screen = factor;
        else Warn(warning, "QT_SCREEN_SCALE_FACTORS \"" + std::string(settings.screenScaleFactors) + "\" gives no factor: ignored");
    }
    // Raised to 1 before multiplying, since 0.75 under Floor would be 0 and wipe out the general
    // factor. With 144 dpi, 1.5 rounds to 2, and a general factor of 1.3 then makes 2.6, finally
    // 3.
    double scale = std::max(1.0, Rounded(screen, settings.roundingPolicy, warning));
    if (settings.scaleFactor && *settings.scaleFactor) {
        if (double factor = PositiveNumber(settings.scaleFactor); factor > 0) scale *= factor;
        else Warn(warning, "QT_SCALE_FACTOR \"" + std::string(settings.scaleFactor) + "\" is no positive number: ignored");
    }
    scale = std::max(1.0, std::round(scale));
    if (scale > kMaxDisplayScale) {
        // The 1e9 limit keeps the conversion to an integer defined for huge or infinite products.
        Warn(warning, "a scale of " + std::to_string(static_cast<long long>(std::min(scale, 1e9))) +
                          " is more than " + std::to_string(kMaxDisplayScale) + ": drawn at " +
                          std::to_string(kMaxDisplayScale));
        scale = kMaxDisplayScale;
    }
    return static_cast<int>(scale);
}

double XftDpiOf(const std::string& resources) {
    static const char kName[] = "Xft.dpi:";
    size_t start = 0;
    while (start < resources.size()) {
        size_t end = resources.find('\n', start);
        if (end == std::string::npos) end = resources.size();
        const std::string line = resources.substr(start, end - start);
        // The name must begin the line. The first such line decides, even when its value is
        // unusable and gives 0.
        if (line.compare(0, sizeof kName - 1, kName) == 0) {
            std::string value = line.substr(sizeof kName - 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return PositiveNumber(value);
        }
        start = end + 1;
    }
    return 0;
}

}  // namespace platform
