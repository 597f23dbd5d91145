/*
 * Each sizer passes the natural size to the GPU preferences service and writes back its answer,
 * and the Flash sizer ignores the size it is given. LMVisualSizer maps a source kind to one of its
 * three sizers, and live sources share the movie sizer.
 */
#include "sources/VisualSizers.h"

#include "gpu/services/GPUServices.h"

void ImageSizer::Size(int& width, int& height) {
    GPU::Vector2DI s =
        GPUEnginePreferencesService::Instance()->GetBestImageWorkingSize({width, height});
    width = s.x;
    height = s.y;
}

void MovieSizer::Size(int& width, int& height) {
    GPU::Vector2DI s =
        GPUEnginePreferencesService::Instance()->GetBestMovieWorkingSize({width, height});
    width = s.x;
    height = s.y;
}

void FlashSizer::Size(int& width, int& height) {
    GPU::Vector2DI s = GPUEnginePreferencesService::Instance()->GetBestFlashWorkingSize();
    width = s.x;
    height = s.y;
}

VisualSizer* LMVisualSizer::GetSizer(VisualSourceType type) {
    switch (type) {
    case kVisualStill:
        return &image_;
    case kVisualMovie:
    case kVisualLive:
        return &movie_;
    case kVisualFlash:
        return &flash_;
    default:
        return nullptr;
    }
}
