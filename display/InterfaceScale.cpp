#include "display/InterfaceScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kReferenceDpi = 96.0;
constexpr double kMaxFactor = 3.0;
// The smallest screen the console is laid out for, in logical pixels.
constexpr int kMinLogicalWidth = 1280, kMinLogicalHeight = 800;

double quarterSteps(double f) {
    return std::round(f * 4.0) / 4.0;
}

// Millimetres many servers invent (Xvfb and Xorg's dummy say 96 dpi, some
// drivers 0 or a projector's 1600 mm): only a size a real screen can have
// counts.
bool plausibleSize(const InterfaceScaleInputs& in) {
    if (in.widthMm < 100 || in.heightMm < 60 || in.width <= 0 || in.height <= 0) {
        return false;
    }
    const double dpiX = in.width * 25.4 / in.widthMm;
    const double dpiY = in.height * 25.4 / in.heightMm;
    return dpiX >= 50 && dpiX <= 600 && std::fabs(dpiX - dpiY) / dpiX < 0.2;
}

} // namespace

InterfaceScale ChooseInterfaceScale(const InterfaceScaleInputs& in) {
    InterfaceScale s;
    double factor = 1.0;
    char why[160];
    const std::string& req = in.requested;
    if (!req.empty() && req != "auto") {
        char* end = nullptr;
        const double asked = std::strtod(req.c_str(), &end);
        if (end == req.c_str() || *end != '\0' || !(asked >= 1.0 && asked <= kMaxFactor)) {
            snprintf(why, sizeof why, "LUMIVO_SCALE=\"%s\" is not a factor from 1 to 3; ",
                     req.c_str());
            s.reason = why;
        } else {
            s.factor = quarterSteps(asked);
            s.window = std::max(1, static_cast<int>(std::lround(s.factor)));
            s.text = s.factor / s.window;
            snprintf(why, sizeof why, "asked for by LUMIVO_SCALE");
            s.reason = why;
            return s;
        }
    }
    if (in.xftDpi > 0) {
        factor = in.xftDpi / kReferenceDpi;
        snprintf(why, sizeof why, "Xft.dpi %.0f", in.xftDpi);
    } else if (plausibleSize(in)) {
        const double dpi = in.width * 25.4 / in.widthMm;
        factor = dpi / kReferenceDpi;
        snprintf(why, sizeof why, "%dx%d on %dx%d mm, %.0f dpi", in.width, in.height, in.widthMm,
                 in.heightMm, dpi);
    } else {
        snprintf(why, sizeof why, "no usable size or dpi of the display");
    }
    s.reason += why;
    factor = std::clamp(quarterSteps(factor), 1.0, kMaxFactor);
    if (in.width > 0 && in.height > 0) {
        // The console must still fit: a small dense screen gets less.
        const double fits = std::min(static_cast<double>(in.width) / kMinLogicalWidth,
                                     static_cast<double>(in.height) / kMinLogicalHeight);
        factor = std::max(1.0, std::min(factor, std::floor(fits * 4.0) / 4.0));
    }
    s.factor = factor;
    // Whole window scales only where the logical screen keeps the minimum.
    int window = static_cast<int>(std::lround(factor));
    while (window > 1 && in.width > 0 &&
           (in.width / window < kMinLogicalWidth || in.height / window < kMinLogicalHeight)) {
        --window;
    }
    s.window = std::max(1, window);
    s.text = factor / s.window;
    return s;
}
