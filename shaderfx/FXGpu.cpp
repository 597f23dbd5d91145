// The GPU side of the records: textures of each kind, the shared audio
// textures and the meshes of the shapes. Engine thread only.
#include <algorithm>
#include <cstring>

#include "engine/RenderGraph.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "shaderfx/FXRecords.h"
#include "shaderfx/ShaderFXAudio.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"

using namespace GPU;

namespace {
// Null until Install is called; the audio updates check it before asking for sound.
I_ShaderFXAudio* audioProvider = nullptr;
} // namespace

void ShaderFXAudio::Install(I_ShaderFXAudio* provider) {
    audioProvider = provider;
}

I_ShaderFXAudio* ShaderFXAudio::Get() {
    return audioProvider;
}

// ---- shapes

GraphicalObject* FXShape::create_graphic_object(Renderer& renderer, Mapping& mapping,
                                                int texelSets) const {
    // At least two texel sets of two coordinates each: a texelSets of 0 or 1 still gives 2.
    std::vector<TexelCoordType> texels((size_t)(texelSets < 2 ? 2 : texelSets), 2);
    MeshArraysConfiguration config(false, true, texels);
    const float sx = size_[0], sy = size_[1], sz = size_[2];
    const int rx = resolution_[0], ry = resolution_[1];
    GraphicalObject* o = nullptr;
    switch (type_) {
    case kFXShapeNone:
        // sx and sy act as half extents, so a size of 1 gives a quad 2 units across.
        o = new Quad(renderer, mapping, config, Vector2DI(1, 1), Vector2DF(2 * sx, 2 * sy));
        break;
    case kFXShapePlane: {
        // A grid, so that a vertex program can bend the picture: a warp
        // computed at the corners costs far less than one computed per pixel.
        auto cells = [](int n) { return n < 1 ? 1 : n > 256 ? 256 : n; };
        // cells clamps each count to 1..256, so 0 gives 1 cell and 1000 gives 256.
        o = new Quad(renderer, mapping, config, Vector2DI(cells(rx), cells(ry)),
                     Vector2DF(2 * sx, 2 * sy));
        break;
    }
    case kFXShapeCube:
        o = new Cube(renderer, mapping, config, sx);
        break;
    case kFXShapeSphere:
        // The sphere takes one resolution, rx.
        o = new SymetricSphere(renderer, mapping, config, Vector3DF(sx, sy, sz), rx);
        break;
    case kFXShapeCylinder:
        o = new SymetricCylinder(renderer, mapping, config, Vector3DF(sx, sy, sz),
                                 Vector2DI(rx, ry));
        break;
    case kFXShapeTorus:
        // The tube needs subdivisions of its own: with none the ring has no
        // triangles.
        o = new Donut(renderer, mapping, config, Vector3DF(sx, sy, sz), Vector2DF(sz, sz),
                      Vector2DI(rx, ry));
        break;
    }
    // A shape whose object or mesh is missing or invalid, or whose indexed mesh has no indices, is
    // deleted and null returned; an unknown type_ also gives null.
    if (o && (o->IsInvalid() || !o->GetMesh() || o->GetMesh()->IsInvalid() ||
              (o->GetMesh()->IsIndexed() && o->GetMesh()->GetIndexCount() == 0))) {
        delete o;
        o = nullptr;
    }
    return o;
}

// ---- render targets

Vector2DI FXTexture_RenderTarget::get_size(Vector2DI drawing) const {
    if (relative_) {
        // More than the whole output is the whole output; capping the factor
        // first keeps a huge percentage from overflowing the int.
        int w = (int)(drawing.x * std::min(size_[0], 1.0f));
        int h = (int)(drawing.y * std::min(size_[1], 1.0f));
        return Vector2DI(w, h);
    }
    // For a relative size, 0.5 on a 1920-wide output gives 960; for an absolute size, a zero axis
    // takes the output's, so 0 x 256 on 1920x1080 gives 1920x256.
    return Vector2DI(size_[0] != 0 ? (int)size_[0] : drawing.x,
                     size_[1] != 0 ? (int)size_[1] : drawing.y);
}

int FXTexture_RenderTarget::create_texture(Renderer& renderer, Vector2DI drawing) {
    release();
    // A shared target owns no texture: pre_process borrows one from the pool for each pass, so
    // creating it only marks it created.
    if (!private_) {
        created_ = true;
        return 0;
    }
    Vector2DI size = get_size(drawing);
    // A zero-sized image (a tiny percentage of a small output) cannot be
    // drawn into.
    if (size.x < 1) {
        size.x = 1;
    }
    if (size.y < 1) {
        size.y = 1;
    }
    const char* names[2] = {"FX Render texture", "FX Render Target"};
    // Double buffering makes two targets, owned_[0] read and owned_[1] written, exchanged by
    // swap_if_double_buffered; single buffering reads and writes one.
    for (int i = 0; i < (double_ ? 2 : 1); ++i) {
        RenderTarget2D* t = RenderTarget2D::Create(renderer, size, kColorFormatRGBA, names[i]);
        // On failure everything made so far is freed, so no half pair is left, and error_ is set.
        if (!t || t->IsInvalid()) {
            delete t;
            release();
            error_ = true;
            return -1;
        }
        owned_[i] = t;
    }
    read_ = owned_[0];
    write_ = double_ ? owned_[1] : owned_[0];
    created_ = true;
    return 0;
}

void FXTexture_RenderTarget::release() {
    delete owned_[0];
    delete owned_[1];
    owned_[0] = owned_[1] = nullptr;
    // Only private targets clear read_ and write_ here; a shared target's pointers are set and
    // cleared by pre_process and post_process.
    if (private_) {
        read_ = nullptr;
        write_ = nullptr;
    }
    created_ = false;
}

bool FXTexture_RenderTarget::pre_process() {
    if (private_) {
        return read_ != nullptr;
    }
    // The borrowed target is handed back in post_process, so each pre_process must be paired with
    // one.
    RenderTarget2D* borrowed = RenderTargetPool::Instance()->Allocate("Shader FX");
    read_ = write_ = borrowed;
    return borrowed != nullptr;
}

void FXTexture_RenderTarget::post_process() {
    if (private_) {
        return;
    }
    if (write_) {
        RenderTargetPool::Instance()->ReleaseReference(write_);
    }
    read_ = write_ = nullptr;
}

void FXTexture_RenderTarget::swap_if_double_buffered() {
    // The side just written becomes the one read, and the old read side is written next.
    if (private_ && double_ && read_ && write_) {
        Texture* r = read_;
        read_ = write_;
        write_ = static_cast<RenderTarget2D*>(r);
    }
}

// ---- pictures

FXTexture_FromFile::~FXTexture_FromFile() {
    delete texture_;
    if (source_) {
        source_->Stop();
        source_->Close();
        delete source_;
    }
}

int FXTexture_FromFile::create_texture(Renderer& renderer, Vector2DI /*drawing*/) {
    // Loaded once; later calls return at once whatever the drawing size.
    if (created_) {
        return 0;
    }
    VisualSourceService* service = VisualSourceService::Instance();
    // The picture is loaded at its own size: no sizer while it loads.
    const VisualSourceType kinds[3] = {kVisualStill, kVisualFlash, kVisualMovie};
    // The sizers of all three kinds are saved, cleared and put back right after GetSource.
    VisualSizer* saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = service->GetSizer(kinds[i]);
        service->SetSizer(kinds[i], nullptr);
    }
    source_ = service->GetSource(Path(path_, true));
    for (int i = 0; i < 3; ++i) {
        service->SetSizer(kinds[i], saved[i]);
    }
    if (!source_) {
        error_ = true;
        return -1;
    }
    source_->Start();
    VelBitmap* bitmap = source_->GetBitmap();
    // dimension_ chooses a 2D texture or a 3D one of size_ truncated to ints; any other value
    // leaves texture_ null and fails below.
    if (bitmap && dimension_ == 2) {
        texture_ = BitmapTexture2D::CreateFromBitmap(renderer, *bitmap, kColorFormatRGB);
    } else if (bitmap && dimension_ == 3) {
        texture_ = BitmapTexture3D::CreateFromBitmap(
            renderer, *bitmap, Vector3DI((int)size_[0], (int)size_[1], (int)size_[2]),
            kColorFormatRGB, 0);
    }
    if (!texture_ || texture_->IsInvalid()) {
        delete texture_;
        texture_ = nullptr;
        error_ = true;
        return -1;
    }
    read_ = texture_;
    created_ = true;
    return 0;
}

// ---- audio textures

namespace {

// One record per kind, shared by every audio texture of that kind: count tracks its users, and
// lastUpdate keeps it from being refreshed twice at the same engine time.
struct SharedAudio {
    VelBitmap* bitmap = nullptr;
    BitmapTexture2D* texture = nullptr;
    int count = 0;
    double lastUpdate = -1.0;
};

// Index 0 is the waveform; every other kind maps to 1, the spectrum.
SharedAudio shared[2]; // waveform, spectrum

SharedAudio& sharedOf(Shader_Fx_Texture_Type kind) {
    return shared[kind == kFXTextureWaveForm ? 0 : 1];
}

} // namespace

FXTexture_Audio::~FXTexture_Audio() {
    // A texture that was never created never raised count, so it must not lower it.
    if (!created_) {
        return;
    }
    SharedAudio& s = sharedOf(kind_);
    // The last user frees the texture and bitmap and resets the record, so the next create_texture
    // builds them anew.
    if (--s.count == 0) {
        delete s.texture;
        delete s.bitmap;
        s = SharedAudio();
    }
}

int FXTexture_Audio::create_texture(Renderer& renderer, Vector2DI /*drawing*/) {
    if (created_) {
        return 0;
    }
    SharedAudio& s = sharedOf(kind_);
    if (!s.texture) {
        // 512 by 2 bytes; both rows always hold the same values.
        s.bitmap = VelBitmap::CreateBitmap(512, 2, kVelBitmap8);
        if (s.bitmap && s.bitmap->GetDataPtr()) {
            // Until the first sound: silence, which is 128 in the waveform's
            // centred bytes and 0 in the spectrum.
            const int silence = kind_ == kFXTextureWaveForm ? 128 : 0;
            for (int y = 0; y < 2; ++y) {
                memset(s.bitmap->GetDataPtr() + y * s.bitmap->GetRowBytes(), silence, 512);
            }
            s.texture = BitmapTexture2D::CreateFromBitmap(renderer, *s.bitmap, kColorFormatAlpha8);
        }
        // A failure leaves the record empty and count unchanged, so a later call tries again from
        // scratch.
        if (!s.texture || s.texture->IsInvalid()) {
            delete s.texture;
            delete s.bitmap;
            s = SharedAudio();
            error_ = true;
            return -1;
        }
    }
    ++s.count;
    read_ = s.texture;
    created_ = true;
    return 0;
}

int FXTexture_Audio::GetUseCount(Shader_Fx_Texture_Type kind) {
    return sharedOf(kind).count;
}

bool FXTexture_Audio::due(Shader_Fx_Texture_Type kind) {
    SharedAudio& s = sharedOf(kind);
    if (!s.texture) {
        return false;
    }
    double now = TimeService::Instance()->GetTime();
    // Already refreshed at this engine time, so several users in one frame cause one refresh.
    if (now == s.lastUpdate) {
        return false;
    }
    return true;
}

void FXTexture_Audio::refresh(Shader_Fx_Texture_Type kind, const unsigned char* bytes, int n,
                              bool centre) {
    SharedAudio& s = sharedOf(kind);
    if (!s.texture || !bytes || n <= 0) {
        return;
    }
    unsigned char* row0 = s.bitmap->GetDataPtr();
    unsigned char* row1 = row0 + s.bitmap->GetRowBytes();
    if (centre) {
        // The waveform: the high byte of each 16-bit sample (little-endian),
        // a signed value moved to centre on 128.
        const int samples = n / 2;
        for (int x = 0; x < 512; ++x) {
            // Spreads 512 columns over the samples: with 1024 samples, column 511 reads sample
            // 511*1023/512 = 1021; with one sample, every column reads sample 0.
            const long i = samples > 1 ? (long)x * (long)(samples - 1) / 512 : 0;
            const unsigned char b = samples > 0 ? bytes[2 * i + 1] : 0;
            // Subtracting 128 in an unsigned byte flips the sign bit: a signed 0 becomes 128, -128
            // becomes 0 and 127 becomes 255.
            row0[x] = row1[x] = (unsigned char)(b - 128);
        }
    } else {
        for (int x = 0; x < 512; ++x) {
            // Spectrum bytes are stretched the same way: with n = 256, column x reads entry
            // x*255/512, so each entry spans about two columns.
            const long i = (long)x * (long)(n - 1) / 512;
            row0[x] = row1[x] = bytes[i];
        }
    }
    s.texture->Update();
    // Stamped with the engine time, which due compares against.
    s.lastUpdate = TimeService::Instance()->GetTime();
}

void FXTexture_WaveForm::update_waveform_texture_if_used(Renderer& /*renderer*/) {
    // The provider is asked only when a waveform texture exists, the engine time has moved on and
    // a provider is installed.
    if (!due(kFXTextureWaveForm) || !audioProvider) {
        return;
    }
    // Engine thread only; kept, so a refresh allocates only the first time.
    static std::vector<unsigned char> bytes;
    // A false answer or empty data leaves the texture holding the last picture.
    if (audioProvider->GetWaveform(bytes) && !bytes.empty()) {
        refresh(kFXTextureWaveForm, bytes.data(), (int)bytes.size(), true);
    }
}

void FXTexture_Spectrum::update_spectrum_texture_if_used(Renderer& /*renderer*/) {
    if (!due(kFXTextureSpectrum) || !audioProvider) {
        return;
    }
    // Kept between calls, like the waveform's buffer.
    static std::vector<unsigned char> bytes;
    if (audioProvider->GetSpectrum(bytes) && !bytes.empty()) {
        refresh(kFXTextureSpectrum, bytes.data(), (int)bytes.size(), false);
    }
}
