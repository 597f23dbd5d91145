// Where a picture that is only moved about reads its input: for each point p
// of the output, in picture coordinates (x to the right, y down, 0 to 1 over
// the picture), the point of the input shown there. An effect that only
// moves coordinates (Mirror, Tiling) gives its map, so that the pass reading
// its result can read the input there instead, and the effect's own pass is
// not drawn.
#pragma once

namespace GPU {

struct CoordinateMap {
    enum Kind : int {
        kNone = 0,
        // Four mirrored copies around the centre (a, b): left of it x / a,
        // right of it (1 - x) / (1 - a); below it (y - b) / (1 - b), above
        // it (b - y) / b.
        kMirror = 1,
        // a copies across and down, each upright, one of them centred:
        // frac(a (x - 0.5) + 0.5), and the same for y.
        kTiles = 2,
    };
    Kind kind = kNone;
    float a = 0.0f, b = 0.0f;
};

} // namespace GPU
