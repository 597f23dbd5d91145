// The sizers that shrink sources to their working sizes, from the GPU level
// and the user's output size.
#pragma once

#include "foundation/Singleton.h"
#include "sources/VisualSource.h"

class ImageSizer : public VisualSizer {
public:
    void Size(int& width, int& height) override;
};

class MovieSizer : public VisualSizer {
public:
    void Size(int& width, int& height) override;
};

// Flash renders at the output size whatever its stage size.
class FlashSizer : public VisualSizer {
public:
    void Size(int& width, int& height) override;
};

class LMVisualSizer : public T_Singleton<LMVisualSizer> {
public:
    // Image sizer for stills, movie sizer for movies and live sources,
    // Flash sizer for Flash; null otherwise.
    VisualSizer* GetSizer(VisualSourceType type);

private:
    friend class T_Singleton<LMVisualSizer>;
    LMVisualSizer() = default;
    MovieSizer movie_;
    ImageSizer image_;
    FlashSizer flash_;
};
