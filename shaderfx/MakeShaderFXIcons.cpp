// Draws the icon of every shader effect of a folder: the effect at its
// default parameters, rendered off-screen over a small scene drawn here,
// written as "<name>.jpg" where the effect library looks for icons.
#include <cstdio>
#include <memory>

#include <wx/image.h>
#include <wx/init.h>

#include "engine/RenderGraph.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "shaderfx/ShaderFXEffect.h"
#include "shaderfx/ShaderFXLoader.h"
#include "sources/ImageSource.h"
#include "sources/VelBitmap.h"

namespace {

// Icon size in pixels; the scene below also takes its proportions from it.
const int kW = 64, kH = 48;

// A sky going from blue to orange, a sun, and a checkered floor.
uint32_t scene(int x, int y) {
    // The vertical fraction runs from 0 on the top row to 47/48 on the bottom row, and it drives
    // the sky gradient.
    double fy = y / (double)kH;
    // Rows below two thirds of the height (y > 32 here) form the floor. Its checker cells are 6
    // pixels wide and 4 tall, and the parity of their indices picks dark or light.
    if (y > kH * 2 / 3) {
        bool dark = ((x / 6) + (y / 4)) % 2;
        return dark ? 0xFF203040u : 0xFFD0D8E0u;
    }
    // The sun is centred at (43.52, 16.8), and the test against 64 gives it a radius of 8 pixels.
    double dx = x - kW * 0.68, dy = y - kH * 0.35;
    if (dx * dx + dy * dy < 64.0) {
        return 0xFFFFE070u;
    }
    // At the top (fy = 0) the sky is r=40, g=70, b=200. At y = 32 (fy ≈ 0.667) it is r=173, g=123,
    // b=120. The channels are packed as 0xAARRGGBB with opaque alpha.
    unsigned r = (unsigned)(40 + 200 * fy), g = (unsigned)(70 + 80 * fy),
             b = (unsigned)(200 - 120 * fy);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FX_FOLDER ICON_FOLDER\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        fprintf(stderr, "cannot initialise wxWidgets\n");
        return 1;
    }
    wxInitAllImageHandlers();
    LinuxSystem::Boot();
    VelResourcesService::Boot();
    SourceHandlerFactory::InstallHandlers(); // effects with pictures
    // The first argument becomes the "fx" alias. A failure of FXList::initialize below is reported
    // as not reading that folder.
    Path::SetAlias("fx", argv[1]);
    GPU::Service::Boot();
    LinuxDisplayProperties display(kW, kH);
    std::unique_ptr<GPU::Renderer> renderer(GPU::Service::Get()->CreateRenderer(
        display, GPU::Vector2DI(kW, kH), GPU::RendererParameters()));
    if (!renderer) {
        fprintf(stderr, "no off-screen OpenGL (EGL surfaceless Mesa)\n");
        return 1;
    }
    GPULevelService::Instance()->Rate(renderer->GetGPUCapabilities());
    RenderTargetPool::Instance()->Init(*renderer, GPU::Vector2DI(kW, kH));
    std::unique_ptr<VelBitmap> bitmap(VelBitmap::CreateBitmap(kW, kH, kVelBitmap32));
    for (int y = 0; y < kH; ++y) {
        // Each row starts at a byte offset of y times the row stride, so any padding at the end of
        // a row is skipped.
        auto* row = reinterpret_cast<uint32_t*>(bitmap->GetDataPtr() + y * bitmap->GetRowBytes());
        for (int x = 0; x < kW; ++x) {
            row[x] = scene(x, y);
        }
    }
    int result = 0;
    {
        // This inner scope frees the source texture and target before the renderer is reset and
        // the GPU service is shut down.
        std::unique_ptr<GPU::BitmapTexture2D> source(
            GPU::BitmapTexture2D::CreateFromBitmap(*renderer, *bitmap));
        std::unique_ptr<GPU::RenderTarget2D> target(GPU::RenderTarget2D::Create(
            *renderer, GPU::Vector2DI(kW, kH), GPU::kColorFormatRGBA, "Icon"));
        if (FXList::initialize() != 0) {
            fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        for (int i = 0; i < FXList::GetCount(); ++i) {
            ShaderFXEffect& effect = *FXList::GetEffect(i);
            std::unique_ptr<Processor> p;
            double time = 0.0;
            // A false return from OnInit counts as success here. Any other result leaves no
            // processor, and the effect is reported as not runnable.
            if (!effect.OnInit(*renderer)) {
                p.reset(effect.CreateProcessor());
            }
            if (!p || !p->DoStart(time)) {
                fprintf(stderr, "cannot run %s\n", effect.GetName());
                result = 1;
                continue;
            }
            // Only the first two defaults are passed, which matches the count of 2 given to
            // DoProcessFrame.
            float parameters[2] = {effect.GetPameterDefault(0), effect.GetPameterDefault(1)};
            // A few frames, so that the feedback effects show their trails.
            for (int frame = 0; frame < 6; ++frame) {
                // The six frames run at times 0.40, 0.44, 0.48, 0.52, 0.56 and 0.60.
                time = 0.4 + frame / 25.0;
                p->DoBeforeFrame(time);
                p->DoProcessFrame(target.get(), source.get(), 2, parameters);
                p->DoAfterFrame();
            }
            std::vector<uint32_t> pixels((size_t)kW * kH);
            // The pixels are read from the target after the last frame, before the processor is
            // stopped. The cast requires the OpenGL renderer.
            static_cast<GPU::RendererOGL&>(*renderer).ReadTargetPixels(
                *target, GPU::Vector2DI(0, 0), GPU::Vector2DI(kW, kH), pixels.data());
            p->DoStop();
            p.reset();
            // The effect is closed after each icon, so the next effect is initialised on its own.
            effect.Close();
            wxImage image(kW, kH);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    // Each pixel is taken as 0xAARRGGBB, and alpha is dropped because JPEG has
                    // none.
                    uint32_t c = pixels[(size_t)y * kW + x];
                    image.SetRGB(x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
                }
            }
            image.SetOption(wxIMAGE_OPTION_QUALITY, 90);
            wxString file =
                wxString::FromUTF8(argv[2]) + "/" + wxString::FromUTF8(effect.GetName()) + ".jpg";
            // A failed write marks the run as failed but goes on with the remaining effects.
            if (!image.SaveFile(file, wxBITMAP_TYPE_JPEG)) {
                fprintf(stderr, "cannot write %s\n", (const char*)file.utf8_str());
                result = 1;
                continue;
            }
            printf("%s\n", (const char*)file.utf8_str());
        }
        FXList::release();
        RenderTargetPool::Instance()->Close();
    }
    // The renderer is destroyed before the GPU service that created it is shut down.
    renderer.reset();
    GPU::Service::Shutdown();
    return result;
}
