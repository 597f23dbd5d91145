// Services on top of the renderer: the GPU level rated once at start-up,
// the GPU resources shared by effects and transitions, and the working
// sizes the engine derives from the user's output size and preview quality.
#pragma once

#include <string>

#include "foundation/Singleton.h"
#include "gpu/GPUTypes.h"

class VelBitmap;
class wxWindow;

namespace GPU {
class Renderer;
class RenderTarget2D;
class BitmapTexture2D;
class BitmapTexture3D;
} // namespace GPU

using GPULevel = int; // -1 not supported, 0..4 increasing capability

class GPULevelService : public T_Singleton<GPULevelService> {
public:
    // Rates the hardware with a test renderer on the window's display.
    bool Initialize(wxWindow& window);
    // The same on given display properties (off-screen tools and tests).
    bool Initialize(const GPU::DisplayProperties& display);

    GPULevel GetLevel() const { return level_; }
    // A level forced on the command line replaces the rated one.
    void SetLevel(GPULevel level) { level_ = level; }
    bool CopyModesSupported() const { return copyModes_; }
    bool HasNPOTTextureSizeSupport() const { return caps_.NpotTextureSupport; }
    GPU::GPUCapabilities GetCapabilities() const { return caps_; }
    // Rates a capability record without a renderer (what Initialize does
    // once it has the record).
    bool Rate(const GPU::GPUCapabilities& caps);

    unsigned long GetBestResolution(unsigned long x) const;

    static int GetLevelFromPixelVersionString(const std::string& version);
    static int GetLevelFromVertexVersionString(const std::string& version);
    static GPULevel CalculateGPULevel(int pixelLevel, int vertexLevel);
    static std::string PixelVersionString(const GPU::GPUCapabilities& caps);
    static std::string VertexVersionString(const GPU::GPUCapabilities& caps);

private:
    friend class T_Singleton<GPULevelService>;
    GPULevelService() = default;
    GPU::GPUCapabilities caps_{};
    GPULevel level_ = -1;
    bool copyModes_ = false;
};

class GPUResourceService : public T_Singleton<GPUResourceService> {
public:
    ~GPUResourceService() override;

    // Builds the colour-conversion bitmaps (before any engine renderer).
    bool Initialize();
    // Builds the GPU resources on the engine's renderer.
    bool CreateResources(GPU::Renderer& renderer);
    void ReleaseResources();

    GPU::RenderTarget2D* GetSharedTexture1() const { return shared1_; }
    GPU::RenderTarget2D* GetSharedTexture2() const { return shared2_; }
    GPU::BitmapTexture2D* GetBlackTexture() const { return blackTexture_; }
    GPU::BitmapTexture3D* GetRGBToHSVVolume() const { return rgbToHsv_; }
    GPU::BitmapTexture3D* GetHSVToRGBVolume() const { return hsvToRgb_; }
    VelBitmap* GetRGBToHSVBitmap() const { return rgbToHsvBitmap_; }
    VelBitmap* GetHSVToRGBBitmap() const { return hsvToRgbBitmap_; }
    int GetVolumeSize() const { return volumeSize_; }

private:
    friend class T_Singleton<GPUResourceService>;
    GPUResourceService() = default;

    GPU::Renderer* renderer_ = nullptr;
    int volumeSize_ = 32;
    GPU::BitmapTexture3D* rgbToHsv_ = nullptr;
    GPU::BitmapTexture3D* hsvToRgb_ = nullptr;
    VelBitmap* rgbToHsvBitmap_ = nullptr;
    VelBitmap* hsvToRgbBitmap_ = nullptr;
    GPU::RenderTarget2D* shared1_ = nullptr;
    GPU::RenderTarget2D* shared2_ = nullptr;
    VelBitmap* blackBitmap_ = nullptr;
    GPU::BitmapTexture2D* blackTexture_ = nullptr;
};

class GPUEnginePreferencesService : public T_Singleton<GPUEnginePreferencesService> {
public:
    void SetFullScreenSize(const GPU::Vector2DI& size) { fullScreenSize_ = size; }
    void SetPreviewQuality(float quality) { previewQuality_ = quality; }
    const GPU::Vector2DI& GetFullScreenSize() const { return fullScreenSize_; }
    float GetPreviewQuality() const { return previewQuality_; }

    GPU::Vector2DI GetBestRenderTargetSize(GPU::Renderer& renderer) const;
    GPU::Vector2DI GetBestMovieWorkingSize(const GPU::Vector2DI& size) const;
    GPU::Vector2DI GetBestImageWorkingSize(const GPU::Vector2DI& size) const;
    GPU::Vector2DI GetBestFlashWorkingSize() const;
    GPU::Vector2DI GetBestPreviewSize(wxWindow& window) const;
    GPU::Vector2DI GetBestPreviewSize(const GPU::Vector2DI& windowSize) const;

private:
    friend class T_Singleton<GPUEnginePreferencesService>;
    GPUEnginePreferencesService() = default;
    GPU::Vector2DI best(int x, int y) const;
    GPU::Vector2DI fullScreenSize_{800, 600};
    float previewQuality_ = 1.0f;
};
