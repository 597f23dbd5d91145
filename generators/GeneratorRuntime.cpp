/*
 * Implements the run-time parts of a generator: lookups of controller channels, bass, beat and
 * tempo that fall back to silence or a default when a service is absent, and the picture and
 * render-target textures that passes draw into. The expected order is LoadRessources, OnGraphInit
 * (which stores the renderer and, for pictures, fetches the source), Start (which makes GPU
 * objects), then per frame PreProcess, Process and PostProcess, and finally Stop and OnGraphClose.
 * A private render target owns its image from Start to Stop, while a shared one borrows a pool
 * target only between PreProcess and PostProcess. A pass opens a scene on its target, clears it
 * and runs its processor. The three camera processors multiply the model-view matrix by a
 * translation and rotations driven by the clock, the bass level and beat flags.
 */
#include "generators/GeneratorRuntime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tinyxml.h>

#include "audio/AudioAnalyzer.h"
#include "audio/TempoService.h"
#include "engine/RenderGraph.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/Transform.h"
#include "gpu/services/GPUServices.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"

// ---- inputs

namespace GeneratorInputs {
namespace {
I_GeneratorChannels* channels_ = nullptr;
}

// The pointer is stored without ownership; installing null makes GetChannel answer null for every
// address.
void Install(I_GeneratorChannels* channels) {
    channels_ = channels;
}

I_ControlChannel* GetChannel(const char* address) {
    return channels_ ? channels_->GetChannel(address) : nullptr;
}

// The audio services are made at start-up on the window thread; the
// engine thread never creates them, it finds them or reads silence.
float Bass() {
    // With no analyser the level is 0, so a bass-driven camera sits at its bass-0 distance.
    return AudioAnalyzer::Exists() ? AudioAnalyzer::Instance()->GetBass() : 0.0f;
}

bool IsBeatTime() {
    return TempoService::Exists() && TempoService::Instance()->IsBeatTime();
}

float Tempo() {
    const float tempo = TempoService::Exists() ? TempoService::Instance()->GetTempo()
                                               : EngineControls::kDefaultTempo;
    // A tempo of 0, a negative or a runaway one would stretch or shrink the
    // beat-long phases to nothing or forever.
    if (!(tempo >= 1.0f && tempo <= 1000.0f)) {
        return EngineControls::kDefaultTempo;
    }
    return tempo;
}
} // namespace GeneratorInputs

namespace {
double uniform() {
    // Divides rand() by 2^31; in this file it serves only to give cameras a random starting phase.
    return (double)rand() / 2147483648.0;
}

GPU::Renderer* rendererOf(GraphInitParams& params) {
    return params.renderer;
}
} // namespace

// ---- textures

bool GeneratorTexture::OnGraphInit(GraphInitParams& params) {
    renderer_ = rendererOf(params);
    return true;
}

GeneratorPicture2D::~GeneratorPicture2D() {
    Stop();
    delete source_;
}

// Both attributes are checked before any field is set, so a refused element leaves the name and
// paths untouched; file "a.png" gives the path "gen:a.png", which SetFolder can replace before
// graph init.
bool GeneratorPicture2D::LoadRessources(TiXmlElement& element) {
    const char* name = element.Attribute("name");
    if (!name) {
        Trace::UserLog("GENERATORS : no \"name\" attribute found");
        return false;
    }
    const char* file = element.Attribute("file");
    if (!file) {
        Trace::UserLog("GENERATORS : no \"file\" attribute found");
        return false;
    }
    name_ = name;
    file_ = file;
    path_ = std::string("gen:") + file;
    return true;
}

bool GeneratorPicture2D::OnGraphInit(GraphInitParams& params) {
    // The base call comes first so the renderer is refreshed even when the early return below
    // keeps an existing source without triggering it again.
    GeneratorTexture::OnGraphInit(params);
    if (source_) {
        return true; // already prepared by an earlier graph initialisation
    }
    source_ = VisualSourceService::Instance()->GetSource(Path(path_.c_str()));
    if (!source_) {
        Trace::Dump("Error: could not create source \"%s\" in GraphInit - GeneratorPicture2D",
                    path_.c_str());
        return false;
    }
    double now = TimeService::Instance()->GetTime();
    source_->Trigger(now);
    return true;
}

void GeneratorPicture2D::OnGraphClose() {
    // The GPU texture is freed before the source is closed, and source_ is nulled so the next
    // graph init fetches and triggers a fresh source.
    Stop();
    if (source_) {
        source_->Close();
        delete source_;
        source_ = nullptr;
    }
    GeneratorTexture::OnGraphClose();
}

bool GeneratorPicture2D::Start() {
    // Stopping first frees any earlier texture instead of overwriting its pointer; the texture is
    // built from the bitmap the source holds at this moment.
    Stop();
    if (!source_ || !renderer_) {
        return false;
    }
    VelBitmap* bitmap = source_->GetBitmap();
    if (!bitmap) {
        return false;
    }
    GPU::BitmapTexture2D* texture = GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap);
    if (!texture || texture->IsInvalid()) {
        delete texture;
        return false;
    }
    texture_ = texture;
    return true;
}

void GeneratorPicture2D::Stop() {
    delete texture_;
    texture_ = nullptr;
}

GeneratorRenderTarget::~GeneratorRenderTarget() {
    release();
}

// Only "name" is required; without "size" the target keeps its defaults of 100% by 100%, relative.
bool GeneratorRenderTarget::LoadRessources(TiXmlElement& element) {
    const char* name = element.Attribute("name");
    if (!name) {
        Trace::UserLog("GENERATORS : no \"name\" attribute found");
        return false;
    }
    name_ = name;
    if (const char* size = element.Attribute("size")) {
        // "%d%%,%d%%" first, then "%d,%d".
        int x = 0, y = 0;
        const char* p = size;
        // The percent form needs a '%' after each number, so "50%,50%" is read as percent;
        // "640,480" fails it and is reread from the start as pixels; "50%,480" fails both and is
        // refused.
        bool percent = GeneratorScanInt(p, x) && *p++ == '%' && *p++ == ',' &&
                       GeneratorScanInt(p, y) && *p == '%';
        bool pixels = false;
        if (!percent) {
            p = size;
            pixels = GeneratorScanInt(p, x) && *p++ == ',' && GeneratorScanInt(p, y);
        }
        // Each axis must be from 1 to the limit of its form: "500%,100%" and "0,10" are refused,
        // "8192,8192" is accepted.
        const int limit = percent ? kMaxPercent : kMaxPixels;
        if ((!percent && !pixels) || x < 1 || y < 1 || x > limit || y > limit) {
            Trace::UserLog("GENERATORS : size expression isn't correct");
            return false;
        }
        w_ = x;
        h_ = y;
        relative_ = percent;
    }
    // Reset on every load, so only an explicit "true" or "false" sets it, and any other word
    // refuses the element.
    private_ = false;
    if (const char* priv = element.Attribute("private")) {
        if (strcmp(priv, "true") == 0) {
            private_ = true;
        } else if (strcmp(priv, "false") != 0) {
            Trace::UserLog("GENERATORS : private expression isn't correct");
            return false;
        }
    }
    // Only a 100% by 100% target can be shared; "50%,50%" with private="false" still ends up
    // private.
    if (!(relative_ && w_ == 100 && h_ == 100)) {
        private_ = true;
    }
    return true;
}

// Relative sizes scale the drawing size by integer division (1920x1080 at 50% gives 960x540), and
// each axis, relative or in pixels, is raised to at least 1 and then passed to the level service's
// best resolution.
GPU::Vector2DI GeneratorRenderTarget::SizeFor(const GPU::Vector2DI& drawing) const {
    int w = w_, h = h_;
    if (relative_) {
        w = drawing.x * w_ / 100;
        h = drawing.y * h_ / 100;
    }
    GPULevelService* level = GPULevelService::Instance();
    // Before the level is rated the service knows no limit and answers 0:
    // the size stays as it is (the renderer still refuses what it cannot
    // make).
    auto best = [level](int x) {
        const unsigned long n = (unsigned long)(x < 1 ? 1 : x);
        const unsigned long b = level->GetBestResolution(n);
        return (int)(b ? b : n);
    };
    return GPU::Vector2DI(best(w), best(h));
}

GPU::RenderTarget2D* GeneratorRenderTarget::GetRenderTarget() const {
    // texture_ of a render target is only assigned here from RenderTarget2D::Create or the pool's
    // Allocate, which this cast relies on.
    return static_cast<GPU::RenderTarget2D*>(texture_);
}

bool GeneratorRenderTarget::Start() {
    release();
    // A shared target makes nothing at Start; its image is borrowed each frame in PreProcess.
    if (!private_) {
        return true;
    }
    if (!renderer_) {
        return false;
    }
    GPU::Vector2DI size = SizeFor(renderer_->GetSize());
    const int most = renderer_->GetGPUCapabilities().TextureSizeMax;
    // A capability of 0 or less is taken as no known limit and skips the check.
    if (most > 0 && (size.x > most || size.y > most)) {
        Trace::UserLog("GENERATORS : render target %s of %dx%d is larger than the GPU allows",
                       name_.c_str(), size.x, size.y);
        return false;
    }
    GPU::RenderTarget2D* target =
        GPU::RenderTarget2D::Create(*renderer_, size, GPU::kColorFormatRGBA, "Generator texture");
    if (!target || target->IsInvalid()) {
        delete target;
        return false;
    }
    texture_ = target;
    // BeginScene answers 0 on success; the fresh target is cleared to opaque black and depth 1 so
    // a pass that does not clean starts from black, and a failed scene still leaves Start
    // successful.
    if (renderer_->BeginScene(*target) == 0) {
        renderer_->ClearColorBuffer(GPU::Color(0, 0, 0, 1));
        renderer_->ClearDepthBuffer(1.0f);
        renderer_->EndScene();
    }
    return true;
}

void GeneratorRenderTarget::Stop() {
    release();
}

void GeneratorRenderTarget::release() {
    // A borrowed image goes back to the pool, when the pool still exists, instead of being
    // deleted; clearing borrowed_ keeps a later release from deleting the pool's target.
    if (borrowed_) {
        if (RenderTargetPool::Exists()) {
            RenderTargetPool::Instance()->ReleaseReference(GetRenderTarget());
        }
        borrowed_ = false;
    } else {
        delete texture_;
    }
    texture_ = nullptr;
}

void GeneratorRenderTarget::PreProcess() {
    // Private targets and "mainRenderTarget" keep their image across frames; every other shared
    // target drops any old image and borrows a pool target for this frame only.
    if (private_ || name_ == "mainRenderTarget") {
        return;
    }
    release();
    texture_ = RenderTargetPool::Instance()->Allocate("Generator");
    // A failed allocation leaves texture_ null and borrowed_ false, so the pass skips this frame.
    borrowed_ = texture_ != nullptr;
}

void GeneratorRenderTarget::PostProcess() {
    // Returning the shared image here is why GetTexture of a shared target is null outside a
    // frame.
    if (!private_) {
        release();
    }
}

// ---- module processors

bool GeneratorModuleProcessor::OnGraphInit(GraphInitParams& params) {
    renderer_ = rendererOf(params);
    return true;
}

GeneratorTexture* GeneratorModuleProcessor::findTextureByName(const std::string& name) {
    // Null when Init has not supplied the lists or when no entry has that name.
    GeneratorTexture* result = nullptr;
    if (pictures_ && targets_) {
        GeneratorParameterService::FindTextureByName(name, *pictures_, *targets_, result);
    }
    return result;
}

GeneratorRenderTarget* GeneratorModuleProcessor::findRenderTargetByName(const std::string& name) {
    GeneratorRenderTarget* result = nullptr;
    if (targets_) {
        GeneratorParameterService::FindRenderTargetByName(name, *targets_, result);
    }
    return result;
}

GeneratorCamera* GeneratorModuleProcessor::findCameraByName(const std::string& name) {
    GeneratorCamera* result = nullptr;
    if (cameras_) {
        GeneratorParameterService::FindCameraByName(name, *cameras_, result);
    }
    return result;
}

bool GeneratorCameraModuleProcessor::OnGraphInit(GraphInitParams& params) {
    renderer_ = rendererOf(params);
    return true;
}

bool GeneratorCameraModuleProcessor::LoadRessources(TiXmlElement& element) {
    // Parameters apply in document order; at the first one that fails to parse or is refused,
    // loading stops with the earlier ones already applied.
    for (TiXmlElement* p = element.FirstChildElement("parameter"); p;
         p = p->NextSiblingElement("parameter")) {
        std::string name, value;
        if (!GeneratorParameterService::Instance()->ParseNode(*p, name, value)) {
            Trace::UserLog("GENERATORS : a parameter needs an \"exp\" attribute of the form "
                           "name = value");
            return false;
        }
        if (!LoadParameterRessources(name, value)) {
            Trace::UserLog("GENERATORS : parameter %s = %s is refused", name.c_str(),
                           value.c_str());
            return false;
        }
    }
    return true;
}

// ---- passes

void GeneratorPass::SetClean(const char* clean) {
    // Cleared first, so a null or unrecognised string leaves the pass without cleaning; "true"
    // also resets the colour to opaque black.
    clean_ = false;
    if (!clean) {
        return;
    }
    if (strcmp(clean, "true") == 0) {
        clean_ = true;
        cleanColor_ = GeneratorColor(0, 0, 0, 1);
    } else if (strcmp(clean, "false") == 0) {
        clean_ = false;
    } else if (cleanColor_.InitFromString(clean)) {
        clean_ = true;
    }
}

bool GeneratorPass::OnGraphInit(GraphInitParams& params) {
    renderer_ = rendererOf(params);
    // The renderer is stored even when the processor's init then fails.
    return processor_->OnGraphInit(params);
}

void GeneratorPass::OnGraphClose() {
    processor_->OnGraphClose();
    renderer_ = nullptr;
}

void GeneratorPass::Process() {
    GPU::RenderTarget2D* image = target_->GetRenderTarget();
    // A shared target outside PreProcess/PostProcess, or one whose allocation failed, has no
    // image, and the frame is skipped.
    if (!renderer_ || !image) {
        return;
    }
    if (renderer_->BeginScene(*image) != 0) {
        return;
    }
    // Depth is cleared on every frame, and colour only when asked; any exception from the
    // processor is caught so the scene below is still ended.
    try {
        if (clean_) {
            renderer_->ClearColorBuffer(cleanColor_.GetValue());
        }
        renderer_->ClearDepthBuffer(1.0f);
        processor_->Process(image);
    } catch (...) {
        Trace::Dump("Got exception in GeneratorPass Process");
    }
    // The check avoids ending a scene that the processor has already ended.
    if (renderer_->IsInScene()) {
        renderer_->EndScene();
    }
}

// ---- cameras

GeneratorCameraModuleProcessor* YRotatingCamera::CreateProcessor() {
    return new YRotatingCameraProcessor;
}

GeneratorCameraModuleProcessor* ZoomingCamera::CreateProcessor() {
    return new ZoomingCameraProcessor;
}

GeneratorCameraModuleProcessor* BeatAnimatedCamera::CreateProcessor() {
    return new BeatAnimatedCameraProcessor;
}

// The phase is a random negative offset of at most 10 seconds added to the clock in Process.
YRotatingCameraProcessor::YRotatingCameraProcessor() : phase_((float)(-10.0 * uniform())) {
    // Without "speed" the camera turns slowly about the diagonal (10 degrees
    // a second); without "angle" there is no fixed rotation.
    speed_.Normalize();
    speed_.SetLength(1.0f);
    angle_.Normalize();
}

bool YRotatingCameraProcessor::LoadParameterRessources(const std::string& name,
                                                       const std::string& value) {
    if (name == "speed") {
        if (!speed_.InitFromString(value)) {
            return false;
        }
        speed_.Normalize();
    } else if (name == "angle") {
        if (!angle_.InitFromString(value)) {
            return false;
        }
        angle_.Normalize();
    } else if (name == "distance") {
        // Unlike speed and angle, the distance is not normalised.
        return distance_.InitFromString(value);
    }
    return true; // other names are ignored
}

float YRotatingCameraProcessor::Distance(float bass) const {
    const float far = distance_.GetValue().x, near = distance_.GetValue().y;
    // Linear in the bass level: with distance (10, 20), bass 0 gives 10, bass 0.5 gives 15 and
    // bass 1 gives 20.
    return far - (far - near) * bass;
}

void YRotatingCameraProcessor::Process() {
    if (!renderer_) {
        return;
    }
    GPU::TransformationMatrix* mv = renderer_->GetModelviewMatrix();
    const double t = GeneratorClock::Seconds() + phase_;
    // The order is translate, then the fixed rotation, then the timed one; fmod keeps the timed
    // angle under 360 degrees in magnitude as the clock grows.
    mv->Translate(GPU::Vector3DF(0, 0, -Distance(GeneratorInputs::Bass())));
    if (angle_.GetLength() != 0.0f) {
        mv->Rotate(angle_.GetLength(), angle_.GetValue());
    }
    if (speed_.GetLength() != 0.0f) {
        mv->Rotate((float)std::fmod(t * speed_.GetLength() * 10.0, 360.0), speed_.GetValue());
    }
}

bool ZoomingCameraProcessor::LoadParameterRessources(const std::string& name,
                                                     const std::string& value) {
    // Values that do not parse are ignored, as are unknown names.
    if (name == "speed") {
        speed_.InitFromString(value);
    } else if (name == "distance_min") {
        min_.InitFromString(value);
    } else if (name == "distance_max") {
        max_.InitFromString(value);
    }
    return true;
}

float ZoomingCameraProcessor::Distance(float bass) const {
    // With min 20 and max 80, bass 0 gives 80, bass 0.5 gives 50 and bass 1 gives 20.
    return max_.GetValue() - (max_.GetValue() - min_.GetValue()) * bass;
}

void ZoomingCameraProcessor::Process() {
    if (renderer_) {
        renderer_->GetModelviewMatrix()->Translate(
            GPU::Vector3DF(0, 0, -Distance(GeneratorInputs::Bass())));
    }
}

bool BeatAnimatedCameraProcessor::LoadParameterRessources(const std::string& name,
                                                          const std::string& value) {
    bool ok = true;
    // Unknown names are accepted; each accepted value calls reset, so the starting state always
    // follows the values loaded so far.
    if (name == "DistanceRange") {
        ok = distanceRange_.InitFromString(value);
    } else if (name == "speed") {
        ok = speed_.InitFromString(value);
    } else if (name == "speed_bass_factor") {
        ok = speedBass_.InitFromString(value);
    } else if (name == "zpos_bass_factor") {
        ok = zposBass_.InitFromString(value);
    } else if (name == "AngleRangeX") {
        ok = angleX_.InitFromString(value);
    } else if (name == "AngleRangeY") {
        ok = angleY_.InitFromString(value);
    }
    if (!ok) {
        return false;
    }
    reset();
    return true;
}

void BeatAnimatedCameraProcessor::reset() {
    // The camera starts at the first (x) end of each range, with every rate equal to speed.
    z_ = distanceRange_.GetValue().x;
    ax_ = angleX_.GetValue().x;
    ay_ = angleY_.GetValue().x;
    vz_ = vx_ = vy_ = speed_.GetValue();
}

bool BeatAnimatedCameraProcessor::Start() {
    phase_ = (float)-uniform();
    // previous_ of -1 makes the first Step after Start use a dt of 0.
    previous_ = -1;
    return true;
}

namespace {
// Moves value by step and turns back at the ends of [lo, hi].
void bounce(float& value, float& rate, float step, float lo, float hi, float speed) {
    value += step;
    if (rate > 0 && value > hi) {
        value = hi;
        rate = -speed;
    } else if (rate < 0 && value < lo) {
        value = lo;
        rate = speed;
    }
}
} // namespace

void BeatAnimatedCameraProcessor::Step(double t, float bass, bool beat) {
    const double dt = previous_ < 0 ? 0.0 : t - previous_;
    previous_ = t;
    const float B = bass * speedBass_.GetValue();
    // On a beat, separate rand() draws compared with fixed thresholds decide whether to flip the
    // depth rate, the two angle rates together, and then each angle rate alone.
    if (beat) {
        if (rand() > 715827882) {
            vz_ = -vz_;
        }
        if (rand() > 715827882) {
            vx_ = -vx_;
            vy_ = -vy_;
        }
        if (rand() > 429496729) {
            vx_ = -vx_;
        }
        if (rand() > 429496729) {
            vy_ = -vy_;
        }
    }
    const float speed = speed_.GetValue();
    // At silence the angles move at 0.2 times their rate and the depth at 10 times; with bass 0.5
    // and speed_bass_factor 1, B is 0.5, k is about 0.367 and the depth factor is 20.
    const float k = B / 3.0f + 0.2f;
    bounce(ax_, vx_, (float)(k * vx_ * dt), angleX_.GetValue().x, angleX_.GetValue().y, speed);
    bounce(ay_, vy_, (float)(k * vy_ * dt), angleY_.GetValue().x, angleY_.GetValue().y, speed);
    bounce(z_, vz_, (float)((B * 20.0f + 10.0f) * vz_ * dt), distanceRange_.GetValue().x,
           distanceRange_.GetValue().y, speed);
}

void BeatAnimatedCameraProcessor::Process() {
    const float bass = GeneratorInputs::Bass();
    // Step runs even without a renderer, so the motion keeps advancing with the clock.
    Step(TimeService::Instance()->GetTime() + phase_, bass, GeneratorInputs::IsBeatTime());
    if (!renderer_) {
        return;
    }
    GPU::TransformationMatrix* mv = renderer_->GetModelviewMatrix();
    // The angles are scaled by 180 before Rotate; the last 90-degree turn about x is fixed and
    // follows the animated ones.
    mv->Translate(GPU::Vector3DF(0, 0, GetDepth(bass)));
    mv->Rotate(ax_ * 180.0f, GPU::Vector3DF(0, 1, 0));
    mv->Rotate(ay_ * 180.0f, GPU::Vector3DF(1, 0, 0));
    mv->Rotate(90.0f, GPU::Vector3DF(1, 0, 0));
}
