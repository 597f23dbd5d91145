// Strips, EarthQuake, Irisation and the effects built on quads sharing one
// mapping (Tiling, RotoZoom, Kaleido, Split Scrolling, Mirror): the picture
// drawn on shapes whose positions and texture coordinates move per frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "effects/BuiltInProcessors.h"
#include "effects/ProcessorTools.h"
#include "gpu/Mesh.h"

using namespace GPU;
using fx::Param;

namespace {
// Fractional part in [0, 1) even for negatives: frac(−0.25) = −0.25 − (−1) = 0.75. It keeps
// RotoZoom's phase wrapping in either direction.
double frac(double x) {
    return x - std::floor(x);
}

// Moves value towards goal by at most step; true when it is on the goal.
bool approach(float& value, float goal, float step) {
    // Clamping with min and max lands exactly on the goal instead of overshooting, which makes the
    // == test reliable: value 0.95, goal 1, step 0.1 gives 1 and true. A value already on the goal
    // returns true without moving.
    if (value < goal) {
        value = std::min(value + step, goal);
    } else if (value > goal) {
        value = std::max(value - step, goal);
    }
    return value == goal;
}
} // namespace

// ---- Strips ----

bool StripsProcessor::create() {
    // The background surface has no vertex colours; each strip surface has them because draw sets
    // a colour per strip.
    background_ = fx::NewSurface(renderer_, false);
    for (int i = 0; i < kStrips; ++i) {
        surfaces_[i] = fx::NewSurface(renderer_, true);
        Strip& s = strips_[i];
        // Positions in [0, 1) become x from −1 to 1 through 2·p − 1, so every strip starts on
        // screen.
        s.position = (float)fx::Random();
        s.target = (float)fx::Random();
        // The first half-width comes from [0, 0.4), later targets from [0.03, 0.4).
        s.halfWidth = (float)(0.4 * fx::Random());
        s.targetHalfWidth = (float)(0.03 + 0.37 * fx::Random());
        s.speedFactor = 0.1f;
    }
    return true;
}

void StripsProcessor::destroy() {
    background_.reset();
    for (auto& s : surfaces_) {
        s.reset();
    }
}

bool StripsProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                           const float* parameters) {
    float speed = Param(count, parameters, 0);
    float mode = Param(count, parameters, 1);
    // Above 0.8 the speed grows as a cube and stays continuous there: 0.9 gives 1³ + 0.8 = 1.8,
    // and 1 gives 2³ + 0.8 = 8.8.
    if (speed > 0.8f) {
        speed = std::pow(10.0f * (speed - 0.8f), 3.0f) + 0.8f;
    }
    // Animation.
    for (Strip& s : strips_) {
        // Each strip's own speedFactor gives strips different rates; the step h·dt_ follows
        // elapsed time, not frame count.
        float h = 5.0f * s.speedFactor * speed;
        // On arrival the strip restarts at 1.4 or −0.4, x = ±1.8, so even a 0.4 half-width keeps
        // it wholly outside the picture.
        if (approach(s.position, s.target, (float)(h * dt_))) {
            // A new crossing, from one side or the other.
            if (rand() < 429496730) {
                s.position = 1.4f;
                s.target = -0.4f;
            } else {
                s.position = -0.4f;
                s.target = 1.4f;
            }
            // A fresh speed factor in [0.05, 0.15) for each crossing.
            s.speedFactor = (float)(0.05 + 0.1 * fx::Random());
        }
        // Width moves at 0.2 of the position step; on reaching its width a new target is drawn, so
        // widths keep changing.
        if (approach(s.halfWidth, s.targetHalfWidth, (float)(h * dt_ * 0.4 * 0.5))) {
            s.targetHalfWidth = (float)(0.03 + 0.37 * fx::Random());
        }
    }

    // The animation above advances even when the scene cannot open and nothing is drawn.
    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    // Mode bands: below 0.25 plain strips on black; 0.25 to 0.5 negative strips over the picture;
    // 0.5 to 0.75 black strips over it; 0.75 and up zoomed strips over it.
    if (mode >= 0.25f) {
        fx::Show(renderer_, *background_, source, fx::Copy());
    } else {
        renderer_.ClearColorBuffer(Color(0, 0, 0, 1));
    }
    for (int i = 0; i < kStrips; ++i) {
        const Strip& s = strips_[i];
        GPUSurface& surface = *surfaces_[i];
        // Position 0.75 with half-width 0.1 gives t 0.5, so the strip spans x 0.4 to 0.6 over the
        // full height.
        float t = 2.0f * s.position - 1.0f, w = s.halfWidth;
        float x0 = t - w, x1 = t + w;
        fx::SetSurfaceCorners(surface, Vector2DF(x0, 1), Vector2DF(x0, -1), Vector2DF(x1, 1),
                              Vector2DF(x1, -1));
        Mapping& mapping = *surface.GetMapping();
        if (mode >= 0.75f) {
            // Each strip a more zoomed view.
            float z = std::pow(0.8f, (float)i);
            // Texels are scaled about the centre by z = 0.8^i: strip 0 is unzoomed, strip 2 with z
            // 0.64 shows the middle 64% of the height.
            surface.UpdateTexels(0, Vector2DF((z * x1 + 1) / 2, (1 + z) / 2),
                                 Vector2DF((z * x0 + 1) / 2, (1 - z) / 2));
        } else {
            // Texel u = (x + 1) / 2 matches the strip's screen place, so the strip shows the
            // picture exactly where it lies.
            surface.UpdateTexels(0, Vector2DF((x1 + 1) / 2, 1), Vector2DF((x0 + 1) / 2, 0));
        }
        if (mode < 0.25f || mode >= 0.75f) {
            surface.SetColor(Color(1, 1, 1, 1));
            mapping.SetColorCombination(
                0, SamplerColorCombination(kColorReplace, kColorArgTextureColor));
        } else if (mode < 0.5f) {
            // The negative.
            surface.SetColor(Color(1, 1, 1, 1));
            // With the vertex colour white as the previous colour, subtracting the texel gives 1
            // minus each channel.
            mapping.SetColorCombination(0, SamplerColorCombination(kColorSubtract,
                                                                   kColorArgPreviousColor,
                                                                   kColorArgTextureColor));
        } else {
            // Black strips.
            surface.SetColor(Color(0, 0, 0, 1));
            // Replacing with the black vertex colour ignores the texture.
            mapping.SetColorCombination(
                0, SamplerColorCombination(kColorReplace, kColorArgPreviousColor));
        }
        fx::Show(renderer_, surface, source, fx::Copy());
    }
    return true;
}

// ---- EarthQuake ----

bool EarthQuakeProcessor::create() {
    surface_ = fx::NewSurface(renderer_, false);
    // With −1, a first draw at time zero or later is more than the longest period, 0.25, past the
    // last shake, so it shakes at once.
    lastShake_ = -1.0;
    dx_ = dy_ = 0;
    // Scale 2 is the full target, corners at ±1.
    scale_ = 2;
    return true;
}

void EarthQuakeProcessor::destroy() {
    surface_.reset();
}

bool EarthQuakeProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                               const float* parameters) {
    float amplitude = Param(count, parameters, 0);
    // Parameter 1 shortens the period: 0 gives 0.25, 1 gives 0 and a new shake every frame.
    double period = 0.25 * (1.0 - Param(count, parameters, 1));
    if (time_ - lastShake_ > period) {
        lastShake_ = time_;
        double amp = amplitude * 0.25;
        // Offsets lie within ±amplitude/4; the scale lies in (2 − amp, 2], so amplitude 1 gives
        // scales in (1.75, 2].
        dx_ = (float)((2.0 * fx::Random() - 1.0) * amp);
        dy_ = (float)((2.0 * fx::Random() - 1.0) * amp);
        scale_ = (float)((fx::Random() - 1.0) * amp + 2.0);
    }
    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    renderer_.ClearColorBuffer(Color(0, 0, 0, 1));
    // The shaken placement holds for the first third of each period, then the picture sits full
    // frame until the next shake; period 0.15 gives 0.05 shaken.
    if (time_ - lastShake_ <= period / 3.0) {
        float h = scale_ / 2;
        fx::SetSurfaceCorners(*surface_, Vector2DF(-h + dx_, h + dy_),
                              Vector2DF(-h + dx_, -h + dy_), Vector2DF(h + dx_, h + dy_),
                              Vector2DF(h + dx_, -h + dy_));
    } else {
        fx::SetSurfaceCorners(*surface_, Vector2DF(-1, 1), Vector2DF(-1, -1), Vector2DF(1, 1),
                              Vector2DF(1, -1));
    }
    fx::Show(renderer_, *surface_, source, fx::Copy());
    return true;
}

// ---- Irisation ----

bool IrisationProcessor::create() {
    // Each surface is tinted pure red, green or blue and modulates the texture by that colour,
    // keeping one channel.
    const Color colors[3] = {Color(1, 0, 0, 1), Color(0, 1, 0, 1), Color(0, 0, 1, 1)};
    for (int i = 0; i < 3; ++i) {
        channels_[i] = fx::NewSurface(renderer_, true);
        channels_[i]->SetColor(colors[i]);
        channels_[i]->GetMapping()->SetColorCombination(
            0,
            SamplerColorCombination(kColorModulate, kColorArgPreviousColor, kColorArgTextureColor));
    }
    return true;
}

void IrisationProcessor::destroy() {
    for (auto& c : channels_) {
        c.reset();
    }
}

bool IrisationProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                              const float* parameters) {
    float offset = Param(count, parameters, 0);
    float rotation = Param(count, parameters, 1);
    double angle = 2.0 * fx::kPiShort * rotation;
    float dx = (float)(std::cos(angle) * offset), dy = (float)(std::sin(angle) * offset);
    // Red moves by half the offset, green stays, blue moves the opposite way: offset 0.4 with
    // rotation 0.25 gives an angle near π/2, so red goes up about 0.2 and blue down about 0.2.
    const float shifts[3][2] = {{dx / 2, dy / 2}, {0, 0}, {-dx / 2, -dy / 2}};
    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    // Cleared to transparent black because the channels are added one plus one; where all three
    // overlap they rebuild the picture.
    renderer_.ClearColorBuffer(Color(0, 0, 0, 0));
    for (int i = 0; i < 3; ++i) {
        float x = shifts[i][0], y = shifts[i][1];
        fx::SetSurfaceCorners(*channels_[i], Vector2DF(-1 + x, 1 + y), Vector2DF(-1 + x, -1 + y),
                              Vector2DF(1 + x, 1 + y), Vector2DF(1 + x, -1 + y));
        fx::Show(renderer_, *channels_[i], source, fx::Blend(kBlendAdd, kSrcOne, kDstOne));
    }
    return true;
}

// ---- Tiling ----

bool TilingProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                           const float* parameters) {
    // Level 0.5 gives n = 0.25·17 + 1 = 5.25, ceilN 6, k 7, l ≈ 0.381 and g 3, so rows and columns
    // run from −3 to 3; k is capped at 20 per side.
    const float n = TileCount(Param(count, parameters, 0));
    int ceilN = (int)std::ceil(n);
    int k = std::min(ceilN + 1, 20);
    float l = 2.0f / n;
    int g = ceilN / 2;
    mapping_->SetSamplerTexture(0, source);
    fx::Scene scene(renderer_, target);
    // Reset before the scene check, so it stays 0 when nothing is drawn.
    drawn_ = 0;
    if (!scene.IsOpen()) {
        return true;
    }
    renderer_.SetBlending(fx::Copy());
    // Uses quads 0 to k·k − 1 in order, counting them in drawn_.
    for (int r = -g; r <= k - g - 1; ++r) {
        for (int c = -g; c <= k - g - 1; ++c) {
            Quad& quad = *quads_[(size_t)drawn_++];
            setRectangle(quad, (r - 0.5f) * l, (c - 0.5f) * l, (r + 0.5f) * l, (c + 0.5f) * l);
            quad.Display();
        }
    }
    return true;
}

float TilingProcessor::TileCount(float level) {
    // Level 0 gives one tile, level 1 gives 18. An integer count is moved up by 0.001, so ceil(n)
    // in draw is always greater than n: 3 becomes 3.001, ceil 4, k 5.
    float n = level * level * 17.0f + 1.0f;
    if (n == std::floor(n)) {
        n += 0.001f;
    }
    return n;
}

// Tile (r, c) spans (r ± 0.5) l across and (c ± 0.5) l up, l = 2 / n, with
// the picture upright in it: the copies are centred on the middle.
bool TilingProcessor::GetCoordinateMap(int count, const float* parameters,
                                       GPU::CoordinateMap& map) const {
    // Going through TileCount keeps the map's count equal to the one draw uses.
    map.kind = GPU::CoordinateMap::kTiles;
    map.a = TileCount(Param(count, parameters, 0));
    map.b = 0.0f;
    return true;
}

// ---- RotoZoom ----

void RotoZoomProcessor::layer(int first, float phase, const Color& color) {
    // A fixed count gives 17 × 17 = 289 quads per layer; the second layer starts at quad 400, past
    // them.
    const float n = 15.001f;
    const int ceilN = (int)std::ceil(n); // 16
    const int k = ceilN + 1;             // 17 tiles per side
    const int g = ceilN / 2;             // indexes -8 ... 8
    // Tile side goes from 2/15.001 ≈ 0.133 at phase 0 to 42/15.001 ≈ 2.8 at phase 1, growing
    // quadratically as the zoom.
    float v = (phase * phase * 40.0f + 2.0f) / n;
    float c = (float)std::cos(angle_), s = (float)std::sin(angle_);
    // Positions turn about the centre by angle_.
    auto turn = [&](float x, float y) { return Vector2DF(x * c - y * s, x * s + y * c); };
    int q = first;
    for (int i = -g; i <= k - g - 1; ++i) {
        for (int j = -g; j <= k - g - 1; ++j) {
            Quad& quad = *quads_[(size_t)q++];
            float x0 = i * v - v / 2, x1 = i * v + v / 2;
            float y0 = j * v - v / 2, y1 = j * v + v / 2;
            const Vector2DF corners[4] = {turn(x0, y1), turn(x1, y1), turn(x0, y0), turn(x1, y0)};
            setCorners(quad, corners);
            quad.SetColor(color);
            quad.Display();
        }
    }
}

bool RotoZoomProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                             const float* parameters) {
    float rotation = Param(count, parameters, 0);
    float zoom = Param(count, parameters, 1);
    // Rotation 0.5 holds still; 0 and 1 turn at 5 units per time unit in opposite directions.
    angle_ -= 10.0 * (rotation - 0.5) * dt_;
    // Zoom 0.5 holds the phase; frac keeps it in [0, 1) moving either way, so the zoom wraps.
    phase_ = frac(phase_ + 3.0 * (zoom - 0.5) * dt_);
    mapping_->SetSamplerTexture(0, source);
    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    // Turned and zoomed out, the 17 x 17 tiles leave the corners uncovered;
    // black there rather than whatever the shared target held before.
    renderer_.ClearColorBuffer(Color(0, 0, 0, 1));
    // Two layers half a zoom period apart cross-fade.
    renderer_.SetBlending(fx::Copy());
    layer(0, (float)phase_, Color(1, 1, 1, 1));
    // Half a period later, alpha = sin(π·phase2) weights the second layer; it is 0 where phase2
    // wraps and the tile size jumps, and 1 at 0.5.
    float phase2 = (float)frac(phase_ + 0.5);
    float alpha = std::sin(phase2 * (float)fx::kPi);
    renderer_.SetBlending(fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha));
    layer(400, phase2, Color(0, 0, 0, alpha));
    return true;
}

// ---- Kaleido ----

bool KaleidoProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                            const float* parameters) {
    float speed = Param(count, parameters, 0);
    float divisions = Param(count, parameters, 1);
    // The angle grows with speed squared; speed 0 freezes it.
    angle_ += 10.0 * dt_ * speed * speed;
    // Divisions 0 gives 4 wedges and 1 gives 36, capped at the number of quads.
    int d = (int)(8.0f * divisions + 1.0f);
    wedges_ = std::min(4 * d, (int)quads_.size());
    const double pi = fx::kPi;
    const float ca = (float)std::cos(angle_), sa = (float)std::sin(angle_);
    auto texel = [&](float x, float y) {
        return Vector2DF(((x * ca - y * sa) + 1.0f) / 2.0f, ((x * sa + y * ca) + 1.0f) / 2.0f);
    };
    // Out to the border of the picture.
    auto reach = [](Vector2DF p) {
        // A unit direction grows by 1.1 until a coordinate reaches ±1, so the wedge edge lies on
        // or past the border: 0.707 needs four steps, to about 1.035.
        while (std::fabs(p.x) < 1.0f && std::fabs(p.y) < 1.0f) {
            p = p * 1.1f;
        }
        return p;
    };
    mapping_->SetSamplerTexture(0, source);
    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    renderer_.ClearColorBuffer(Color(0, 0, 0, 0));
    renderer_.SetBlending(fx::Copy());
    const int N = wedges_;
    for (int i = 0; i < N; ++i) {
        // Wedges split the full turn evenly from π/4; with 4 they are centred on the axes.
        double a0 = pi * 2.0 * i / N + pi / 4.0;
        double a1 = pi * (2.0 * i + 2.0) / N + pi / 4.0;
        Vector2DF P = reach(Vector2DF((float)std::cos(a0), (float)std::sin(a0)));
        Vector2DF Q = reach(Vector2DF((float)std::cos(a1), (float)std::sin(a1)));
        // The centre appears twice, so each quad collapses to a triangle.
        const Vector2DF corners[4] = {Vector2DF(0, 0), P, Q, Vector2DF(0, 0)};
        Vector2DF A(-1.3f, -1.3f), B(1.3f, -1.3f), C(0.0f, 1.3f);
        // Every wedge samples the same triangle of texels, turned by angle_ through texel.
        if (i % 2 == 1) {
            std::swap(B, C); // every second wedge mirrored
        }
        Vector2DF a = texel(A.x, A.y), b = texel(B.x, B.y), c = texel(C.x, C.y);
        const Vector2DF texels[4] = {a, b, c, a};
        Quad& quad = *quads_[(size_t)i];
        setCorners(quad, corners);
        setTexels(quad, texels);
        quad.Display();
    }
    return true;
}

// ---- Split Scrolling ----

bool SplitScrollingProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                                   const float* parameters) {
    float s = Param(count, parameters, 0);
    float mode = Param(count, parameters, 1);
    // The outer tenths are steepened fivefold: 1 becomes 1.4 and 0 becomes −0.4.
    if (s > 0.9f) {
        s = (s - 0.9f) * 5.0f + 0.9f;
    } else if (s < 0.1f) {
        s = (s - 0.1f) * 5.0f + 0.1f;
    }
    // Base runs from −3.6 to 3.6 and is cubed: 0.5 stops, 1 moves about 46.7 per time unit. Band 1
    // moves the opposite way, band 2 at 1.5 times.
    float base = (s - 0.5f) * 4.0f;
    float move = (float)(base * base * base * dt_);
    offsets_[0] += move;
    offsets_[1] -= move;
    offsets_[2] += move * 1.5f;

    // The position within each half of mode picks the layout: mode 0.3 gives c 0.6, the middle
    // one. The band of width 1 gets 6 tiles of length 1; each band of width 0.5 gets 9 of length
    // 2/3.
    float c = 2.0f * std::fmod(mode, 0.5f);
    float limits[4];
    int counts[3];
    if (c <= 0.33f) {
        const float l[4] = {-1, -0.5f, 0.5f, 1};
        std::copy(l, l + 4, limits);
        counts[0] = 9, counts[1] = 6, counts[2] = 9;
    } else if (c <= 0.66f) {
        const float l[4] = {-1, -0.5f, 0, 1};
        std::copy(l, l + 4, limits);
        counts[0] = 9, counts[1] = 9, counts[2] = 6;
    } else {
        const float l[4] = {-1, 0, 0.5f, 1};
        std::copy(l, l + 4, limits);
        counts[0] = 6, counts[1] = 9, counts[2] = 9;
    }
    // Below 0.5 the bands are stacked and scroll along x; from 0.5 they stand side by side and
    // scroll along y.
    const bool horizontal = mode < 0.5f;

    mapping_->SetSamplerTexture(0, source);
    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    renderer_.ClearColorBuffer(Color(0, 0, 0, 0));
    renderer_.SetBlending(fx::Copy());
    size_t q = 0;
    for (int h = 0; h < 3; ++h) {
        int m = counts[h];
        float L = 6.0f / m;
        // With offset 0 and m 6, start = fmod(1000, 1) − 2 = −2. Since fmod keeps its sign, start
        // stays in (−2 − L, −2 + L), and m tiles span 6, always covering −1 to 1.
        float start = std::fmod(6000.0f / m + offsets_[h], L) - 2.0f;
        // At most 24 quads, with q checked against the quads held.
        for (int o = 0; o < m && q < quads_.size(); ++o) {
            float v0 = start + o * L, v1 = v0 + L;
            Quad& quad = *quads_[q++];
            if (horizontal) {
                setRectangle(quad, v0, limits[h], v1, limits[h + 1]);
            } else {
                setRectangle(quad, limits[h], v0, limits[h + 1], v1);
            }
            quad.Display();
        }
    }
    return true;
}

// ---- Mirror ----

// The quads of draw() meet at the centre, each showing the whole picture.
bool MirrorProcessor::GetCoordinateMap(int count, const float* parameters,
                                       GPU::CoordinateMap& map) const {
    // The map gets the raw centre parameters.
    map.kind = GPU::CoordinateMap::kMirror;
    map.a = Param(count, parameters, 0);
    map.b = Param(count, parameters, 1);
    return true;
}

bool MirrorProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                           const float* parameters) {
    // Parameters in [0, 1] become clip coordinates, y flipped: 0.5 and 0.5 give the centre, 0 and
    // 0 the top-left corner.
    float cx = 2.0f * Param(count, parameters, 0) - 1.0f;
    float cy = 1.0f - 2.0f * Param(count, parameters, 1);
    // Each quad shows the whole picture; its corners, in the order
    // top-left, top-right, bottom-left, bottom-right, do the mirroring.
    const Vector2DF corners[4][4] = {
        {{-1, cy}, {cx, cy}, {-1, -1}, {cx, -1}}, // bottom-left
        {{1, cy}, {cx, cy}, {1, -1}, {cx, -1}},   // bottom-right, left-right
        {{-1, cy}, {cx, cy}, {-1, 1}, {cx, 1}},   // top-left, top-bottom
        {{1, cy}, {cx, cy}, {1, 1}, {cx, 1}},     // top-right, both
    };
    mapping_->SetSamplerTexture(0, source);
    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    // No clear: the four quads span centre to edge on both axes, covering −1 to 1 between them.
    renderer_.SetBlending(fx::Copy());
    for (int i = 0; i < 4; ++i) {
        setCorners(*quads_[(size_t)i], corners[i]);
        quads_[(size_t)i]->Display();
    }
    return true;
}
