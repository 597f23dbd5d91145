/*
 * Gives every effect its name and its two icons, and supplies the base behaviour that concrete
 * effects and processors may override. Icons come from the resource service: a picture named after
 * the effect, plus one small picture shared by all effects. A missing service, file or undecodable
 * picture yields an empty bitmap and never an error.
 */
#include "effects/Effect.h"

#include <cstdio>
#include <memory>

#include <wx/image.h>

#include "foundation/Path.h"
#include "foundation/ResourcesService.h"

// Set by the first constructor only and never deleted here, so it stays valid for as long as any
// effect lives.
wxBitmap* Effect::smallIcon_ = nullptr;

namespace {
const char* kIconFolder = "res:bitmaps/effects/";

// A picture of the resource folder as a toolkit bitmap; empty when the file
// is missing or cannot be decoded.
wxBitmap loadIcon(const char* text) {
    // When no resource service exists yet, the effect keeps an empty icon.
    VelResourcesService* resources = VelResourcesService::Get();
    if (!resources) {
        return wxBitmap();
    }
    // An entry of the resource archive, else a loose file.
    Path path(text, true);
    if (!path.IsResource() && !path.IsFile()) {
        return wxBitmap();
    }
    std::unique_ptr<wxImage> image(resources->CreateWxImage(path, wxBITMAP_TYPE_ANY));
    if (!image || !image->IsOk()) {
        return wxBitmap();
    }
    return wxBitmap(*image);
}
} // namespace

// A null name becomes "", which gives the large-icon path "res:bitmaps/effects/.jpg".
Effect::Effect(const char* name) : name_(name ? name : "") {
    char path[1024];
    // snprintf truncates a name too long for the 1024-byte buffer, so the loaded path is cut
    // short.
    snprintf(path, sizeof path, "%s%s.jpg", kIconFolder, name_.c_str());
    icon_ = loadIcon(path);
    // A failed load still stores a non-null empty bitmap, so the small icon is not tried again.
    if (!smallIcon_) {
        snprintf(path, sizeof path, "%seffect_small.png", kIconFolder);
        smallIcon_ = new wxBitmap(loadIcon(path));
    }
}

Effect::~Effect() = default;

void Effect::Refresh(GPU::Renderer& /*renderer*/) {}

float Effect::GetPameterDefault(int i) const {
    return i == 0 ? 0.2f : 0.7f;
}

wxBitmap Effect::GetIcon(EffectIconType type) const {
    if (type == kEffectIconLarge) {
        return icon_;
    }
    return smallIcon_ ? *smallIcon_ : wxBitmap();
}

bool Effect::OnInit(GPU::Renderer& renderer) {
    // Init returning false sets dirty_ to true, so the result is true on failure.
    dirty_ = !Init(renderer);
    return dirty_;
}

bool Processor::Start(GPU::Renderer& /*renderer*/, double& /*time*/) {
    return true;
}

void Processor::BeforeFrame(double& /*time*/) {}

bool Processor::ProcessMixedFrame(GPU::Renderer&, GPU::RenderTarget2D*, GPU::Texture2D*,
                                  GPU::Texture2D*, float, int, float*) {
    // False makes the caller draw the mix itself and then call ProcessFrame.
    return false;
}
