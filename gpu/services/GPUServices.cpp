/*
 * Rates the GPU from a test renderer's capabilities, builds the shared colour-conversion bitmaps
 * and GPU resources, and derives working sizes from the rated limits. The order of calls matters:
 * GPULevelService must rate first, because GetBestResolution reads its stored capability record
 * and GetLevel gates the 3D volumes. GPUResourceService::Initialize then fills CPU bitmaps at that
 * resolution, and CreateResources uploads them and allocates two shared render targets on the
 * engine renderer. GPUEnginePreferencesService clamps sizes to the full-screen output and passes
 * each axis through GetBestResolution.
 */
#include "gpu/services/GPUServices.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <wx/window.h>

#include "display/Monitor.h"
#include "foundation/Platform.h"
#include "gpu/Renderer.h"
#include "gpu/Shader.h"
#include "gpu/Texture.h"
#include "gpu/Transform.h"
#include "gpu/services/ColorTables.h"
#include "sources/VelBitmap.h"

// ---- level ----

int GPULevelService::GetLevelFromPixelVersionString(const std::string& v) {
    return GPU::ShaderFactory::RatePixelVersion(v);
}

int GPULevelService::GetLevelFromVertexVersionString(const std::string& v) {
    return GPU::ShaderFactory::RateVertexVersion(v);
}

// The result never exceeds the pixel rating, and a vertex rating too low for it lowers or zeroes
// it: p = 4 with v = 3 gives 3, p = 2 with v = 1 gives 1, and p = 4 with v = 1 gives 0. Pixel
// ratings outside 1..4 give 0.
GPULevel GPULevelService::CalculateGPULevel(int p, int v) {
    switch (p) {
    case 1:
        return v > 0 ? 1 : 0;
    case 2:
        return v >= 2 ? 2 : (v == 1 ? 1 : 0);
    case 3:
        return v >= 2 ? 3 : (v == 1 ? 1 : 0);
    case 4:
        return v >= 4 ? 4 : (v == 3 ? 3 : (v == 2 ? 2 : 0));
    default:
        return 0;
    }
}

namespace {
// Only majors 1..3 and minors 1..5 become their own digit; any other value is written as '0', so
// every version string is exactly three characters.
char majorDigit(int major) {
    return (major >= 1 && major <= 3) ? char('0' + major) : '0';
}
char minorDigit(int minor) {
    return (minor >= 1 && minor <= 5) ? char('0' + minor) : '0';
}
} // namespace

std::string GPULevelService::PixelVersionString(const GPU::GPUCapabilities& c) {
    std::string s{majorDigit(c.PixelShaderMajorVersion), '.',
                  minorDigit(c.PixelShaderMinorVersion)};
    // A 2.0 pixel shader with more than 511 instructions is reported as "2.x" instead of "2.0".
    if (c.PixelShaderMinorVersion == 0 && c.PixelShaderMajorVersion == 2 &&
        c.PixelShader20NumInstruction > 511) {
        s[2] = 'x';
    }
    return s;
}

std::string GPULevelService::VertexVersionString(const GPU::GPUCapabilities& c) {
    return std::string{majorDigit(c.VertexShaderMajorVersion), '.',
                       minorDigit(c.VertexShaderMinorVersion)};
}

bool GPULevelService::Rate(const GPU::GPUCapabilities& caps) {
    // The record is stored even when the hardware is rejected, so GetBestResolution reflects the
    // last rated device.
    caps_ = caps;
    Trace::UserLog("*Dumping GPU capabilities*");
    const struct {
        const char* name;
        int value;
    } fields[] = {
        {"RenderTargetSupport", caps.RenderTargetSupport},
        {"TextureSizeMax", caps.TextureSizeMax},
        {"NpotTextureSupport", caps.NpotTextureSupport},
        {"VolumeTextureSupport", caps.VolumeTextureSupport},
        {"MultitextureUnits", caps.MultitextureUnits},
        {"MultitextureAddSupport", caps.MultitextureAddSupport},
        {"MultitextureDot3Support", caps.MultitextureDot3Support},
        {"BlendSubtractSupport", caps.BlendSubtractSupport},
        {"BlendMinMaxSupport", caps.BlendMinMaxSupport},
        {"PixelShaderMinorVersion", caps.PixelShaderMinorVersion},
        {"PixelShaderMajorVersion", caps.PixelShaderMajorVersion},
        {"PixelShader20NumInstruction", caps.PixelShader20NumInstruction},
        {"VertexShaderMinorVersion", caps.VertexShaderMinorVersion},
        {"VertexShaderMajorVersion", caps.VertexShaderMajorVersion},
        {"VertexShaderConstantBoolCount", caps.VertexShaderConstantBoolCount},
        {"VertexShaderConstantFloatCount", caps.VertexShaderConstantFloatCount},
        {"VertexShaderConstantIntCount", caps.VertexShaderConstantIntCount},
        {"PixelShaderConstantBoolCount", caps.PixelShaderConstantBoolCount},
        {"PixelShaderConstantFloatCount", caps.PixelShaderConstantFloatCount},
        {"PixelShaderConstantIntCount", caps.PixelShaderConstantIntCount},
    };
    for (const auto& f : fields) {
        Trace::UserLog("\t%s=%d", f.name, f.value);
    }
    bool result = false;
    // Render targets and at least two texture units are the floor; without them the level is -1
    // whatever the shader versions. The return value says only whether this floor was met, so a
    // device rated 0 still returns true.
    if (caps.RenderTargetSupport && caps.MultitextureUnits > 1) {
        int p = GetLevelFromPixelVersionString(PixelVersionString(caps));
        int v = GetLevelFromVertexVersionString(VertexVersionString(caps));
        level_ = CalculateGPULevel(p, v);
        copyModes_ = caps.BlendSubtractSupport && caps.BlendMinMaxSupport;
        result = true;
    } else {
        level_ = -1;
        copyModes_ = false;
    }
    if (level_ == -1) {
        Trace::UserLog("GPU Level : not supported GPU");
    } else if (copyModes_) {
        Trace::UserLog("GPU Level : %d", level_);
    } else {
        Trace::UserLog("GPU Level : not fully supported GPU");
    }
    return result;
}

bool GPULevelService::Initialize(const GPU::DisplayProperties& display) {
    GPU::Service* service = GPU::Service::instance_;
    Trace::UserLog("Getting GPU service & creating test renderer");
    Trace::UserLog("GPU service=0x%x display properties=0x%x",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(service)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(&display)));
    std::unique_ptr<GPU::Renderer> renderer;
    try {
        if (service) {
            renderer.reset(service->CreateRenderer(display, GPU::Vector2DI(320, 240),
                                                   GPU::RendererParameters()));
        }
    } catch (...) {
        Trace::UserLog("got exception creating rendrer");
    }
    Trace::UserLog("Renderer=0x%x",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(renderer.get())));
    if (!renderer || renderer->IsInvalid()) {
        Trace::UserLog("Invalid renderer");
        level_ = -1;
        return false;
    }
    Trace::UserLog("Got renderer");
    // Rate copies the capabilities into caps_, so the unique_ptr can destroy the test renderer
    // when this returns.
    return Rate(renderer->GetGPUCapabilities());
}

bool GPULevelService::Initialize(wxWindow& window) {
    Trace::UserLog("Creating display properties");
    MonitorService* monitors = MonitorService::instance_;
    std::unique_ptr<GPU::DisplayProperties> display(monitors ? monitors->CreateFromWx(window)
                                                             : nullptr);
    if (!display) {
        Trace::UserLog("Invalid renderer");
        level_ = -1;
        return false;
    }
    return Initialize(*display);
}

unsigned long GPULevelService::GetBestResolution(unsigned long x) const {
    // Without NPOT support the size is first reduced by GetJustSmallerPOTValue, then capped at
    // TextureSizeMax. A maximum of zero or less caps every result to 0, which is the case before
    // any rating because caps_ starts zeroed.
    if (!caps_.NpotTextureSupport) {
        x = GPU::MathToolbox::GetJustSmallerPOTValue(x);
    }
    const auto max =
        static_cast<unsigned long>(caps_.TextureSizeMax > 0 ? caps_.TextureSizeMax : 0);
    return x < max ? x : max;
}

// ---- resources ----

GPUResourceService::~GPUResourceService() {
    // GPU objects are released by the engine while its context is current;
    // only the CPU-side bitmaps remain here.
    delete rgbToHsvBitmap_;
    delete hsvToRgbBitmap_;
}

bool GPUResourceService::Initialize() {
    // Before a successful rating the resolution is 0, so the volume size falls back to 32; after
    // rating it can be smaller, for example 16 when TextureSizeMax is 16 and NPOT is supported.
    const int n = static_cast<int>(GPULevelService::Instance()->GetBestResolution(32));
    volumeSize_ = n > 0 ? n : 32;
    const int size = volumeSize_;
    delete rgbToHsvBitmap_;
    delete hsvToRgbBitmap_;
    // Each volume is a 2D bitmap that is size pixels wide and size*size rows tall; row z*size + y
    // holds the x run of slice z.
    rgbToHsvBitmap_ = VelBitmap::CreateBitmap(size, size * size, kVelBitmap32);
    hsvToRgbBitmap_ = VelBitmap::CreateBitmap(size, size * size, kVelBitmap32);
    if (!rgbToHsvBitmap_ || !hsvToRgbBitmap_) {
        // A failed allocation still reports success; CreateResources checks both bitmaps and then
        // skips the volumes.
        return true;
    }
    const uint32_t* toHsv = ColorTables::RGBToHSV32();
    const uint32_t* toRgb = ColorTables::HSVToRGB32();
    for (int z = 0; z < size; ++z) {
        for (int y = 0; y < size; ++y) {
            auto* a = reinterpret_cast<uint32_t*>(rgbToHsvBitmap_->GetDataPtr() +
                                                  static_cast<size_t>(z * size + y) *
                                                      rgbToHsvBitmap_->GetRowBytes());
            auto* b = reinterpret_cast<uint32_t*>(hsvToRgbBitmap_->GetDataPtr() +
                                                  static_cast<size_t>(z * size + y) *
                                                      hsvToRgbBitmap_->GetRowBytes());
            for (int x = 0; x < size; ++x) {
                // The tables have 32 levels per component.
                const int index = ((z & 31) << 10) | ((y & 31) << 5) | (x & 31);
                a[x] = toHsv[index];
                b[x] = toRgb[index];
            }
        }
    }
    return true;
}

bool GPUResourceService::CreateResources(GPU::Renderer& renderer) {
    // Releasing first lets CreateResources run again on a new renderer without keeping the
    // previous objects.
    ReleaseResources();
    renderer_ = &renderer;
    const int n = volumeSize_;
    // The volumes are made only above level 1 and only when both bitmaps exist; otherwise their
    // getters return null.
    if (GPULevelService::Instance()->GetLevel() > 1 && rgbToHsvBitmap_ && hsvToRgbBitmap_) {
        const GPU::Vector3DI size(n, n, n);
        rgbToHsv_ = GPU::BitmapTexture3D::CreateFromBitmap(
            renderer, *rgbToHsvBitmap_, size, static_cast<GPU::TextureColorFormat>(3), 0);
        hsvToRgb_ = GPU::BitmapTexture3D::CreateFromBitmap(
            renderer, *hsvToRgbBitmap_, size, static_cast<GPU::TextureColorFormat>(3), 0);
    }
    GPU::Vector2DI s = GPUEnginePreferencesService::Instance()->GetBestRenderTargetSize(renderer);
    shared1_ = GPU::RenderTarget2D::Create(renderer, s, static_cast<GPU::TextureColorFormat>(3),
                                           "Shared Texture 1");
    shared2_ = GPU::RenderTarget2D::Create(renderer, s, static_cast<GPU::TextureColorFormat>(3),
                                           "Shared Texture 2");
    // Only the two shared targets decide success; if the black bitmap or texture fails,
    // GetBlackTexture returns null but the call still returns true.
    if (shared1_ && !shared1_->IsInvalid() && shared2_ && !shared2_->IsInvalid()) {
        blackBitmap_ = VelBitmap::CreateBitmap(16, 16, kVelBitmap32);
        if (blackBitmap_) {
            // Opaque black: only the alpha byte is 255, wherever the host
            // puts it.
            const bool little = !System::instance_ || System::instance_->GetEndian() == 0;
            unsigned char* p = blackBitmap_->GetDataPtr();
            for (int i = 0; i < 16 * 16; ++i, p += 4) {
                memset(p, 0, 4);
                // On a little-endian host each pixel becomes bytes 00 00 00 FF, and on a
                // big-endian host FF 00 00 00; when there is no System instance, little-endian is
                // assumed.
                p[little ? 3 : 0] = 255;
            }
            blackTexture_ = GPU::BitmapTexture2D::CreateFromBitmap(renderer, *blackBitmap_);
        }
        return true;
    }
    Trace::UserLog("ERROR: Could not shared render target's data");
    return false;
}

void GPUResourceService::ReleaseResources() {
    delete rgbToHsv_;
    delete hsvToRgb_;
    delete shared1_;
    delete shared2_;
    delete blackTexture_;
    delete blackBitmap_;
    // Nulling the pointers after deletion means a later ReleaseResources, including the one at the
    // start of CreateResources, deletes nothing twice.
    rgbToHsv_ = hsvToRgb_ = nullptr;
    shared1_ = shared2_ = nullptr;
    blackTexture_ = nullptr;
    blackBitmap_ = nullptr;
    renderer_ = nullptr;
}

// ---- working sizes ----

GPU::Vector2DI GPUEnginePreferencesService::best(int x, int y) const {
    GPULevelService* level = GPULevelService::Instance();
    return GPU::Vector2DI(
        static_cast<int>(level->GetBestResolution(static_cast<unsigned long>(x))),
        static_cast<int>(level->GetBestResolution(static_cast<unsigned long>(y))));
}

GPU::Vector2DI GPUEnginePreferencesService::GetBestRenderTargetSize(GPU::Renderer& r) const {
    return best(r.GetSize().x, r.GetSize().y);
}

GPU::Vector2DI GPUEnginePreferencesService::GetBestMovieWorkingSize(const GPU::Vector2DI& s) const {
    // Movies are decoded straight to the size the engine works at: a 4K
    // clip on a 720p output is not carried (nor kept between plays) at 4K.
    const int x = fullScreenSize_.x > 0 && s.x > fullScreenSize_.x ? fullScreenSize_.x : s.x;
    const int y = fullScreenSize_.y > 0 && s.y > fullScreenSize_.y ? fullScreenSize_.y : s.y;
    return best(x, y);
}

GPU::Vector2DI GPUEnginePreferencesService::GetBestImageWorkingSize(const GPU::Vector2DI& s) const {
    // Unlike the movie case, there is no guard for an unset full-screen size: the smaller value is
    // always taken.
    return best(s.x < fullScreenSize_.x ? s.x : fullScreenSize_.x,
                s.y < fullScreenSize_.y ? s.y : fullScreenSize_.y);
}

GPU::Vector2DI GPUEnginePreferencesService::GetBestFlashWorkingSize() const {
    return best(fullScreenSize_.x, fullScreenSize_.y);
}

GPU::Vector2DI GPUEnginePreferencesService::GetBestPreviewSize(const GPU::Vector2DI& w) const {
    // The scaled size is truncated toward zero; a 640x480 window at quality 0.5 gives 320x240
    // before the resolution rule.
    GPU::Vector2DI s = best(static_cast<int>(static_cast<unsigned>(w.x * previewQuality_)),
                            static_cast<int>(static_cast<unsigned>(w.y * previewQuality_)));
    // A zero axis, from a tiny window, a low quality or a zero texture cap, is raised to 1.
    s.x = s.x == 0 ? 1 : s.x;
    s.y = s.y == 0 ? 1 : s.y;
    return s;
}

GPU::Vector2DI GPUEnginePreferencesService::GetBestPreviewSize(wxWindow& window) const {
    wxSize size = window.GetSize();
    return GetBestPreviewSize(GPU::Vector2DI(size.x, size.y));
}
