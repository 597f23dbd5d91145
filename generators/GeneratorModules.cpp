/*
 * Implements the processor behind each pass module. Each one reads its settings through a static
 * parameter table, builds its GPU objects in Start, frees them in Stop and draws one frame in
 * Process. LoadParameterRessources hands each name and value to readParameter, which finds the
 * table row by name and writes the member the row names, converting by that member's type; the
 * row's rule decides whether a bad value is refused. Start first calls Stop and needs a resolved
 * texture (and camera, where the module has one) plus a renderer; any failure leaves the processor
 * without objects. Process returns without drawing until Start has succeeded and the chosen
 * texture has an image. Several modules read the audio systems, bass channel, beat or tempo every
 * frame.
 */
#include "generators/GeneratorModules.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/Effect.h"
#include "effects/EffectLibrary.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/Transform.h"

using namespace GPU;

namespace {

double uniform() {
    return (double)rand() / 2147483648.0;
}

// Standard alpha blending (source weighted by its alpha over the destination) and additive
// blending (source plus destination).
const Blending kNormal(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha);
const Blending kAdditive(kBlendAdd, kSrcOne, kDstOne);

// Colours, optional normals, one 2D texture-coordinate set.
MeshArraysConfiguration meshConfig(bool normals) {
    // Normals are requested only for the lit Spectrum3D cubes; every direct position edit below
    // indexes three floats per vertex.
    return MeshArraysConfiguration(true, normals, std::vector<TexelCoordType>{2});
}

// Texture colour modulated by the vertex colour, alpha as given.
void combine(Mapping& mapping, const SamplerAlphaCombination& alpha) {
    mapping.SetColorCombination(0, SamplerColorCombination(kColorModulate, kColorArgTextureColor,
                                                           kColorArgPreviousColor,
                                                           kColorArgTextureColor));
    mapping.SetAlphaCombination(0, alpha);
}

const SamplerAlphaCombination kVertexAlpha(kAlphaReplace, kAlphaArgPreviousAlpha);
const SamplerAlphaCombination kModulatedAlpha(kAlphaModulate, kAlphaArgTextureAlpha,
                                              kAlphaArgPreviousAlpha);

// A mapping with one sampler, or null.
std::unique_ptr<Mapping> newMapping(Renderer& renderer) {
    // A mapping that was created but reports itself invalid is freed here and treated like a
    // failed creation.
    std::unique_ptr<Mapping> m(Mapping::Create(renderer, 1));
    if (!m || m->IsInvalid()) {
        return nullptr;
    }
    return m;
}

template <class T> bool valid(const std::unique_ptr<T>& object) {
    // The object and its mesh must both exist and be valid; on false, callers reset or Stop, so no
    // half-built object stays behind.
    return object && !object->IsInvalid() && object->GetMesh() && !object->GetMesh()->IsInvalid();
}

// The current image of a generator texture, or null.
Texture2D* imageOf(GeneratorTexture* texture) {
    return texture ? texture->GetTexture() : nullptr;
}

// A word among `words` ('|' between them) into index; false for any other.
bool word(const std::string& value, const char* words, int& index) {
    // Walks the '|'-separated words and compares by length and content. For "back" against
    // "front|back|front_and_back", "front" differs in length, "back" matches, and index becomes 1.
    // On no match, index is left unchanged.
    int i = 0;
    for (const char* w = words;; ++i) {
        const char* bar = strchr(w, '|');
        const size_t length = bar ? (size_t)(bar - w) : strlen(w);
        if (value.size() == length && value.compare(0, length, w, length) == 0) {
            index = i;
            return true;
        }
        if (!bar) {
            return false;
        }
        w = bar + 1;
    }
}

bool within(float v, const GeneratorParameterInfo& info) {
    // A most of 0 or below means no range: least 1 with most 0 accepts any number, while least 1
    // with most 16 refuses 0 and 17.
    return info.most <= 0 || (v >= info.least && v <= info.most);
}
bool within(const GPU::Vector2DF& v, const GeneratorParameterInfo& info) {
    // Each component is checked on its own; for "20,15", 20 and 15 are compared with the limits
    // separately, not their product.
    return within(v.x, info) && within(v.y, info);
}

// A value read first on its own, so that one out of range leaves the
// member as it was.
template <class V>
bool readValue(V& member, const GeneratorParameterInfo& info, const std::string& value) {
    V parsed;
    if (!parsed.InitFromString(value)) {
        // An unparseable value is accepted only by lenient rows, and the member then keeps its
        // earlier value.
        return info.rule == GeneratorParameterRule::kLenient;
    }
    // A value that parses but is out of range is refused under every rule, lenient included.
    if (!within(parsed.GetValue(), info)) {
        return false;
    }
    // Parsed a second time, now into the member, which changes only once the value is known to be
    // good.
    return member.InitFromString(value);
}

} // namespace

// Finds the first table row whose name matches and writes the member that row points at, choosing
// the conversion from the member type held in the row's variant. Texture and camera names are
// looked up in the lists given to Init; the pointer is stored even when the lookup fails, and only
// optional rows accept that. A name found in no row returns table.othersIgnored.
template <class P>
bool GeneratorModuleProcessor::readParameter(P& self, const GeneratorParameterTable<P>& table,
                                             const std::string& name, const std::string& value) {
    for (const GeneratorParameterRow<P>& row : table.rows) {
        if (name != row.info.name) {
            continue;
        }
        const GeneratorParameterInfo& info = row.info;
        const bool lenient = info.rule == GeneratorParameterRule::kLenient;
        using Row = GeneratorParameterRow<P>;
        const typename Row::Field& f = row.field;
        if (auto texture = std::get_if<GeneratorTexture * P::*>(&f)) {
            self.*(*texture) = findTextureByName(value);
            return self.*(*texture) != nullptr || info.rule == GeneratorParameterRule::kOptional;
        }
        if (auto camera = std::get_if<GeneratorCamera * P::*>(&f)) {
            self.*(*camera) = findCameraByName(value);
            return self.*(*camera) != nullptr || info.rule == GeneratorParameterRule::kOptional;
        }
        if (auto index = std::get_if<int P::*>(&f)) {
            // A word outside the row's list leaves the index as it was; lenient rows still accept
            // the parameter.
            return word(value, info.words, self.*(*index)) || lenient;
        }
        if (auto number = std::get_if<GeneratorValue P::*>(&f)) {
            return readValue(self.*(*number), info, value);
        }
        if (auto pair = std::get_if<GeneratorVector2D P::*>(&f)) {
            return readValue(self.*(*pair), info, value);
        }
        if (auto color = std::get_if<GeneratorColor P::*>(&f)) {
            // Colours and strings have no range check; a value that fails to parse is refused
            // unless the row is lenient.
            return (self.*(*color)).InitFromString(value) || lenient;
        }
        // Every other member type has been handled above, so the variant must hold a string
        // pointer here; std::get would throw bad_variant_access otherwise.
        auto text = std::get<GeneratorString P::*>(f);
        return (self.*text).InitFromString(value) || lenient;
    }
    return table.othersIgnored;
}

namespace {

void perspective(Renderer& renderer, float fov, float aspect) {
    TransformationMatrix* p = renderer.GetProjectionMatrix();
    p->LoadIdentity();
    // Near plane 0.01, far plane 100; geometry outside that depth span is clipped.
    p->Perspective(fov, aspect, 0.01f, 100.0f);
}

constexpr GeneratorParameterRule kStrict = GeneratorParameterRule::kStrict;
constexpr GeneratorParameterRule kLenient = GeneratorParameterRule::kLenient;
constexpr GeneratorParameterRule kOptional = GeneratorParameterRule::kOptional;
constexpr const char* kFaces = "front|back|front_and_back";

} // namespace

// ---- AudioShapeGenerator

template <class P> GeneratorParameterTable<P> AudioShapeGenerator::commonTable(int minResolution) {
    // Rows shared by both audio shape modules. The caller sets the resolution minimum: 1 for
    // particles, and 2 for the shape grid, whose column count is resolution - 1. Each module
    // appends its own rows after these.
    GeneratorParameterTable<P> t;
    t.rows = {
        {&P::texture_, {"texture", "mainRenderTarget"}},
        {&P::source_, {"source", "spectrum", kStrict, "waveform|spectrum"}},
        {&P::resolution_,
         {"resolution", "200", kLenient, nullptr, (float)minResolution,
          GeneratorLimits::kMaxSprites}},
        {&P::scale_, {"scale", "1", kLenient}},
        {&P::offset_, {"offset", "0", kLenient}},
    };
    // Unlike the other tables, both audio shape tables accept unknown names instead of refusing
    // the pass.
    t.othersIgnored = true; // unknown names are ignored
    return t;
}

GeneratorAudioSystem& AudioShapeGenerator::system() const {
    // The source word picks which audio system supplies the samples: spectrum or waveform.
    if (UsesSpectrum()) {
        return *GeneratorSpectrumSystem::Instance();
    }
    return *GeneratorWaveformSystem::Instance();
}

// ---- ParticleAudio

ParticleAudioProcessor::ParticleAudioProcessor() = default;
ParticleAudioProcessor::~ParticleAudioProcessor() = default;

const GeneratorParameterTable<ParticleAudioProcessor>& ParticleAudioProcessor::Table() {
    static const GeneratorParameterTable<ParticleAudioProcessor> table =
        []() -> GeneratorParameterTable<ParticleAudioProcessor> {
        // Built once, on the first call, from the shared rows plus the two particle rows; later
        // calls return the same table.
        GeneratorParameterTable<ParticleAudioProcessor> t = commonTable<ParticleAudioProcessor>(1);
        t.rows.push_back({&ParticleAudioProcessor::color_, {"color", "Rainbow", kLenient}});
        t.rows.push_back({&ParticleAudioProcessor::size_, {"size", "0.02", kLenient}});
        return t;
    }();
    return table;
}

bool ParticleAudioProcessor::LoadParameterRessources(const std::string& name,
                                                     const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool ParticleAudioProcessor::Start() {
    // Stop first, so a repeated Start rebuilds the sprite rather than keeping the old one.
    Stop();
    if (!texture_ || !renderer_) {
        return false;
    }
    const float s = size_.GetValue();
    // One square sprite whose side is size_, reused and moved for every particle.
    sprite_ = std::make_unique<GPUSurface>(*renderer_, 1, meshConfig(false), Vector2DF(s, s));
    if (!valid(sprite_)) {
        sprite_.reset();
        return false;
    }
    sprite_->SetColor(color_.GetValue());
    combine(*sprite_->GetMapping(), kVertexAlpha);
    return true;
}

void ParticleAudioProcessor::Stop() {
    sprite_.reset();
}

void ParticleAudioProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!sprite_ || !image) {
        return;
    }
    // The texture's current image is fetched and bound on every frame rather than once at Start.
    sprite_->SetTexture(0, *image);
    renderer_->SetBlending(kAdditive);
    // The colour is pushed to the sprite only when the parameter reports a change.
    if (color_.HasChanged()) {
        sprite_->SetColor(color_.GetValue());
    }
    GeneratorAudioSystem& audio = system();
    const int n = resolution();
    TransformationMatrix* mv = renderer_->GetModelviewMatrix();
    // Particles spread over x from -1 to 1 - 2/n: with n = 200, i = 100 gives x = 0.5 and screen x
    // 0. Each height is the sample times scale plus offset.
    for (int i = 0; i < n; ++i) {
        const float x = (float)i / (float)n;
        const float v = audio.GetBufferValue(x);
        mv->LoadIdentity();
        mv->Translate(Vector3DF(x * 2 - 1, v * scale_.GetValue() + offset_.GetValue(), 0));
        sprite_->Display();
    }
}

// ---- ShapeAudio

ShapeAudioProcessor::ShapeAudioProcessor() = default;
ShapeAudioProcessor::~ShapeAudioProcessor() = default;

const GeneratorParameterTable<ShapeAudioProcessor>& ShapeAudioProcessor::Table() {
    static const GeneratorParameterTable<ShapeAudioProcessor> table =
        []() -> GeneratorParameterTable<ShapeAudioProcessor> {
        GeneratorParameterTable<ShapeAudioProcessor> t = commonTable<ShapeAudioProcessor>(2);
        t.rows.push_back({&ShapeAudioProcessor::width_, {"width", "0.05", kLenient}});
        t.rows.push_back({&ShapeAudioProcessor::color_, {"color", "1,0,0,0.5", kLenient}});
        t.rows.push_back({&ShapeAudioProcessor::shape_, {"shape", "fill", kLenient, "line|fill"}});
        return t;
    }();
    return table;
}

bool ShapeAudioProcessor::LoadParameterRessources(const std::string& name,
                                                  const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool ShapeAudioProcessor::Start() {
    Stop();
    if (!texture_ || !renderer_) {
        return false;
    }
    // updateGeometry later writes the y of vertex j and of vertex j + resolution for each sample
    // j; the grid's width is 1 and its band height is width_.
    grid_ =
        std::make_unique<GPUGrid>(*renderer_, 1, meshConfig(false), Vector2DI(resolution() - 1, 1),
                                  Vector2DF(1, width_.GetValue()));
    if (!valid(grid_)) {
        grid_.reset();
        return false;
    }
    combine(*grid_->GetMapping(), kVertexAlpha);
    grid_->SetColor(color_.GetValue());
    return true;
}

void ShapeAudioProcessor::Stop() {
    grid_.reset();
}

// Fill draws from the offset line to the sample: v = 0.3, w = 0.1, offset 0 gives top 0.35 and
// bottom -0.05, and v = -0.3 gives 0.05 and -0.35. Any other shape (line) centres a band of width
// w on v: 0.35 and 0.25.
void ShapeAudioProcessor::Band(int shape, float v, float w, float offset, float& top,
                               float& bottom) {
    if (shape == kShapeFill) {
        if (v >= 0) {
            top = w / 2 + v + offset;
            bottom = -w / 2 + offset;
        } else {
            top = w / 2 + offset;
            bottom = v - w / 2 + offset;
        }
    } else {
        top = w / 2 + v + offset;
        bottom = v - w / 2 + offset;
    }
}

void ShapeAudioProcessor::updateGeometry() {
    Mesh* mesh = grid_->GetMesh();
    // Only the y coordinates change; x stays where the grid laid it out.
    float* p = mesh->GetPositions();
    const int n = resolution();
    GeneratorAudioSystem& audio = system();
    for (int j = 0; j < n; ++j) {
        const float v = audio.GetBufferValue((float)j / (float)n) * scale_.GetValue();
        float top, bottom;
        Band(shape_, v, width_.GetValue(), offset_.GetValue(), top, bottom);
        p[3 * j + 1] = top;
        p[3 * (j + n) + 1] = bottom;
    }
    mesh->UpdateVertexBuffer();
}

void ShapeAudioProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!grid_ || !image) {
        return;
    }
    grid_->SetTexture(0, *image);
    updateGeometry();
    // Additive blending with depth testing off, so overlapping parts add up instead of hiding each
    // other.
    renderer_->SetBlending(kAdditive);
    renderer_->SetRenderState(kRenderStateDepthTest, false);
    if (color_.HasChanged()) {
        grid_->SetColor(color_.GetValue());
    }
    // An identity modelview draws the grid in the coordinates that updateGeometry wrote,
    // untransformed.
    renderer_->GetModelviewMatrix()->LoadIdentity();
    renderer_->SetFaceVisibility(kFaceFront);
    grid_->Display();
}

// ---- Fade

CopierProcessor::~CopierProcessor() = default;

const GeneratorParameterTable<CopierProcessor>& CopierProcessor::Table() {
    static const GeneratorParameterTable<CopierProcessor> table =
        []() -> GeneratorParameterTable<CopierProcessor> {
        using P = CopierProcessor;
        return {{
            {&P::texture_, {"texture", "mainRenderTarget", kOptional}},
            {&P::factor_, {"factor", "0.9"}},
            {&P::a_, {"A", "-1,1"}},
            {&P::b_, {"B", "-1,-1"}},
            {&P::c_, {"C", "1,-1"}},
            {&P::d_, {"D", "1,1"}},
            {&P::mode_, {"mode", "multiply", kStrict, "copy|add|multiply"}},
        }};
    }();
    return table;
}

bool CopierProcessor::LoadParameterRessources(const std::string& name, const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool CopierProcessor::Start() {
    Stop();
    if (!texture_ || !renderer_) {
        return false;
    }
    surface_ = std::make_unique<GPUSurface>(*renderer_, 1, meshConfig(false), Vector2DF(1, 1));
    if (!valid(surface_)) {
        surface_.reset();
        return false;
    }
    // factor becomes the vertex alpha, which the copy and add blends weight the image by; the
    // multiply blend uses no source alpha.
    surface_->SetColor(Color(1, 1, 1, factor_.GetValue()));
    combine(*surface_->GetMapping(), kVertexAlpha);
    const Vector2DF offset = renderer_->GetPixelOffset();
    // Vertices 0 to 3 take A, B, D, C in that order, each moved by the renderer's pixel offset;
    // with the defaults the quad covers -1..1 on both axes.
    const Vector2DF corners[4] = {a_.GetValue(), b_.GetValue(), d_.GetValue(), c_.GetValue()};
    Mesh* mesh = surface_->GetMesh();
    float* p = mesh->GetPositions();
    for (int v = 0; v < 4; ++v) {
        p[3 * v] = corners[v].x + offset.x;
        p[3 * v + 1] = corners[v].y + offset.y;
    }
    mesh->UpdateVertexBuffer();
    return true;
}

void CopierProcessor::Stop() {
    surface_.reset();
}

void CopierProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!surface_ || !image) {
        return;
    }
    surface_->SetTexture(0, *image);
    // Any mode other than add and multiply uses normal alpha blending.
    switch (mode_) {
    case kCopierAdd:
        renderer_->SetBlending(Blending(kBlendAdd, kSrcSrcAlpha, kDstOne));
        break;
    case kCopierMultiply:
        // Source colour times destination colour, with the destination's own term dropped: white
        // leaves the target unchanged and black clears it.
        renderer_->SetBlending(Blending(kBlendAdd, kSrcDstColor, kDstZero));
        break;
    default:
        renderer_->SetBlending(kNormal);
        break;
    }
    surface_->Display();
}

// ---- Deformation

DeformatorProcessor::~DeformatorProcessor() = default;

const GeneratorParameterTable<DeformatorProcessor>& DeformatorProcessor::Table() {
    static const GeneratorParameterTable<DeformatorProcessor> table =
        []() -> GeneratorParameterTable<DeformatorProcessor> {
        using P = DeformatorProcessor;
        return {{
            {&P::texture_, {"texture", "mainRenderTarget", kOptional}},
            {&P::transparency_, {"transparency", "0.8"}},
            {&P::resolution_,
             {"resolution", "20,15", kStrict, nullptr, 1, GeneratorLimits::kMaxGridCells}},
            {&P::preset_,
             {"preset", "Whirl", kStrict, "Expand|QuickExpand|Whirl|LargeWhirl|Rotate|Random"}},
        }};
    }();
    return table;
}

bool DeformatorProcessor::LoadParameterRessources(const std::string& name,
                                                  const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool DeformatorProcessor::Start() {
    Stop();
    if (!texture_ || !renderer_) {
        return false;
    }
    // The resolution pair is truncated to whole cell counts; "20.7,15" gives 20 by 15 cells.
    const Vector2DI cells((int)resolution_.GetValue().x, (int)resolution_.GetValue().y);
    grid_ = std::make_unique<GPUGrid>(*renderer_, 1, meshConfig(false), cells, Vector2DF(1, 1));
    if (!valid(grid_)) {
        grid_.reset();
        return false;
    }
    grid_->SetColor(Color(1, 1, 1, transparency_.GetValue()));
    combine(*grid_->GetMapping(), kVertexAlpha);
    // The grid already sits at the renderer's pixel offset.
    Mesh* mesh = grid_->GetMesh();
    // rest_ keeps the grid's starting positions. Presets other than the expanding ones compute
    // every frame from it, so they do not drift.
    rest_.assign(mesh->GetPositions(), mesh->GetPositions() + 3 * mesh->GetVertexCount());
    active_ = true;
    return true;
}

void DeformatorProcessor::Stop() {
    grid_.reset();
    rest_.clear();
    active_ = false;
}

// Writes new x and y for every vertex and leaves z as it was. The expanding presets push from the
// current positions, so their effect accumulates per call. Every other preset recomputes from
// rest, so a frame depends only on that frame's bass, time and random draws.
void DeformatorProcessor::Deform(int preset, float b, int64_t ms, const std::vector<float>& rest,
                                 float* p, int vertices) {
    GeneratorTools& tools = *GeneratorTools::Instance();
    float ra = 0, rb = 0, sx = 1, sy = 1;
    // The random preset draws one scale and offset per call, shared by all vertices, so the whole
    // grid moves at once.
    if (preset == kPresetRandom) {
        ra = (float)(2.0 * uniform() - 1.5);
        rb = (float)(2.0 * uniform() - 1.5);
        sx = (float)(0.1 + 2.0 * uniform());
        sy = (float)(0.1 + 2.0 * uniform());
    }
    const float k = -3.1415925f * b;
    const float c = (float)ms;
    for (int i = 0; i < vertices; ++i) {
        const bool fromCurrent = preset == kPresetExpand || preset == kPresetQuickExpand;
        const float x = fromCurrent ? p[3 * i] : rest[3 * i];
        const float y = fromCurrent ? p[3 * i + 1] : rest[3 * i + 1];
        Vector2DF out(x, y);
        Polar polar;
        switch (preset) {
        case kPresetExpand:
        case kPresetQuickExpand:
            tools.CartesianToPolar(Vector2DF(x, y), polar);
            // A vertex at radius 0.5 moves to 0.51, or to 0.52 for QuickExpand.
            polar.radius += preset == kPresetExpand ? 0.01f : 0.02f;
            tools.PolarToCartesian(polar, out);
            break;
        case kPresetWhirl:
            out.x = x + 0.02f * std::cos(y * 18 * b);
            out.y = y + 0.03f * std::sin(out.x * 14 * b);
            break;
        case kPresetLargeWhirl: {
            tools.CartesianToPolar(Vector2DF(x, y), polar);
            const float r = (1 - 0.03f * std::sin((k + polar.angle) * 7)) * polar.radius;
            polar.angle = polar.angle + 0.03f * std::cos(r * 12);
            polar.radius = r;
            tools.PolarToCartesian(polar, out);
            break;
        }
        case kPresetRotate:
            tools.CartesianToPolar(Vector2DF(x, y), polar);
            polar.radius += 0.06f;
            polar.angle += 0.08f * std::sin(0.5f * std::sin(c) + 1);
            tools.PolarToCartesian(polar, out);
            break;
        case kPresetRandom:
            // Maps -1..1 to 0..1, then scales by sx, sy and shifts by ra, rb; x = 1 with sx = 1
            // and ra = -0.5 gives 0.5.
            out.x = (x + 1) / 2 * sx + ra;
            out.y = (y + 1) / 2 * sy + rb;
            break;
        default:
            break;
        }
        p[3 * i] = out.x;
        p[3 * i + 1] = out.y;
    }
}

void DeformatorProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!grid_ || !image) {
        return;
    }
    grid_->SetTexture(0, *image);
    if (active_) {
        Mesh* mesh = grid_->GetMesh();
        Deform(preset_, GeneratorInputs::Bass(), GeneratorClock::Milliseconds(), rest_,
               mesh->GetPositions(), mesh->GetVertexCount());
        mesh->UpdateVertexBuffer();
        // The expanding presets deform once per Start: active_ is cleared after the first frame,
        // and later frames draw the grid as it was left.
        if (preset_ == kPresetExpand || preset_ == kPresetQuickExpand) {
            active_ = false;
        }
    }
    renderer_->SetRenderState(kRenderStateDepthTest, false);
    renderer_->SetFaceVisibility(kFaceFront);
    renderer_->SetBlending(kNormal);
    grid_->Display();
}

// ---- Spectrum3D

Spectrum3DProcessor::~Spectrum3DProcessor() {
    Stop();
}

const GeneratorParameterTable<Spectrum3DProcessor>& Spectrum3DProcessor::Table() {
    static const GeneratorParameterTable<Spectrum3DProcessor> table =
        []() -> GeneratorParameterTable<Spectrum3DProcessor> {
        using P = Spectrum3DProcessor;
        return {{
            {&P::texture_, {"texture", "mainRenderTarget"}},
            {&P::camera_, {"camera", "cam"}},
            {&P::resolution_,
             {"resolution", "10,10", kStrict, nullptr, 1, GeneratorLimits::kMaxSpectrumCubes}},
            {&P::size_, {"size", "1"}},
            {&P::space_, {"space", "1.5"}},
        }};
    }();
    return table;
}

bool Spectrum3DProcessor::LoadParameterRessources(const std::string& name,
                                                  const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool Spectrum3DProcessor::Start() {
    Stop();
    if (!texture_ || !camera_ || !renderer_) {
        return false;
    }
    mapping_ = newMapping(*renderer_);
    if (!mapping_) {
        return false;
    }
    // Normals are requested because the cubes are drawn with lighting on.
    auto cube = std::make_unique<Cube>(*renderer_, *mapping_, meshConfig(true), size_.GetValue());
    if (!valid(cube)) {
        // Stop here also frees the mapping created just above.
        Stop();
        return false;
    }
    cube->SetColor(Color(1, 1, 1, 1));
    combine(*mapping_, kVertexAlpha);
    // cube_ is set only once the cube is valid, because Process treats a non-null cube_ as
    // started.
    cube_ = std::move(cube);
    light_.reset(DirectionnalLight::Create(*renderer_, Vector3DF(0, 0, -1), Color(1, 1, 1, 1)));
    if (!light_ || light_->IsInvalid()) {
        Stop();
        return false;
    }
    return true;
}

void Spectrum3DProcessor::Stop() {
    cube_.reset();
    light_.reset();
    mapping_.reset();
}

void Spectrum3DProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!cube_ || !image) {
        return;
    }
    mapping_->SetSamplerTexture(0, *image);
    // Depth is cleared for this pass, so the cubes are depth-tested only against each other.
    renderer_->ClearDepthBuffer(1.0f);
    renderer_->SetRenderState(kRenderStateDepthTest, true);
    renderer_->SetFaceVisibility(kFaceFront);
    renderer_->SetRenderState(kRenderStateBlending, true);
    renderer_->SetBlending(kNormal);
    perspective(*renderer_, 90.0f, 1.3333334f);
    renderer_->SetRenderState(kRenderStateLighting, true);
    renderer_->ActivateLight(*light_);
    // The camera sets the view on the modelview matrix. Push saves it, and each Pop/Push below
    // restores it before one cube's own translate and scale.
    camera_->Process();
    TransformationMatrix* mv = renderer_->GetModelviewMatrix();
    mv->Push();
    const int C = GetColumns(), R = GetRows();
    const float s = size_.GetValue(), g = space_.GetValue();
    // Centres the grid: with s = 1, g = 1.5 and C = 10, the total width is 24 and x0 = -12, so
    // cube 0 sits at x = -11.5.
    const float x0 = -((s + g) * C - g) / 2, y0 = -((s + g) * R - g) / 2;
    GeneratorSpectrumSystem& spectrum = *GeneratorSpectrumSystem::Instance();
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) {
            // Row i adds 10 * i / R in integer arithmetic, so with R = 10, row 3 samples positions
            // 3 + j / C.
            const float v = spectrum.GetBufferValue((float)j / (float)C + (float)(10 * i / R));
            mv->Pop();
            mv->Push();
            mv->Translate(Vector3DF(s / 2 + (s + g) * j + x0, s / 2 + (s + g) * i + y0, 0));
            // Depth along z grows with the band value: 0.2 gives 10 * 0.2 + 1 = 3 times the cube's
            // size.
            mv->Scale(Vector3DF(1, 1, 10 * v + 1));
            cube_->Display();
        }
    }
    mv->Pop();
    renderer_->DeactivateLight(*light_);
    renderer_->SetRenderState(kRenderStateLighting, false);
}

// ---- Volume

VolumeProcessor::~VolumeProcessor() {
    Stop();
}

const GeneratorParameterTable<VolumeProcessor>& VolumeProcessor::Table() {
    static const GeneratorParameterTable<VolumeProcessor> table =
        []() -> GeneratorParameterTable<VolumeProcessor> {
        using P = VolumeProcessor;
        return {{
            {&P::texture_, {"texture", "mainRenderTarget"}},
            {&P::camera_, {"camera", "cam"}},
            {&P::shape_, {"shape", "donut", kStrict, "cube|sphere|plane|cylinder|donut"}},
            {&P::size_, {"size", "1"}},
            {&P::fov_, {"fov", "90"}},
            {&P::face_, {"face_visibility", "back", kStrict, kFaces}},
        }};
    }();
    return table;
}

bool VolumeProcessor::LoadParameterRessources(const std::string& name, const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool VolumeProcessor::Start() {
    Stop();
    if (!texture_ || !camera_ || !renderer_) {
        return false;
    }
    mapping_ = newMapping(*renderer_);
    if (!mapping_) {
        return false;
    }
    const float s = size_.GetValue();
    const MeshArraysConfiguration config = meshConfig(false);
    std::unique_ptr<GraphicalObject> mesh;
    // The shape index follows the word list; the default branch builds the sphere.
    switch (shape_) {
    case kVolumeCube:
        mesh = std::make_unique<Cube>(*renderer_, *mapping_, config, s);
        break;
    case kVolumePlane:
        mesh =
            std::make_unique<Quad>(*renderer_, *mapping_, config, Vector2DI(1, 1), Vector2DF(s, s));
        break;
    case kVolumeCylinder:
        mesh = std::make_unique<SymetricCylinder>(*renderer_, *mapping_, config,
                                                  Vector3DF(s, s, s / 5), Vector2DI(20, 20));
        break;
    case kVolumeDonut:
        mesh = std::make_unique<Donut>(*renderer_, *mapping_, config, Vector3DF(s, s, s),
                                       Vector2DF(s / 3, s / 3), Vector2DI(40, 40));
        break;
    default:
        mesh =
            std::make_unique<SymetricSphere>(*renderer_, *mapping_, config, Vector3DF(s, s, s), 20);
        break;
    }
    if (!valid(mesh)) {
        Stop();
        return false;
    }
    mesh->SetColor(Color(1, 1, 1, 1));
    // Alpha is the texture's alpha times the vertex alpha (1 here), so transparency in the image
    // shows through.
    combine(*mapping_, kModulatedAlpha);
    mesh_ = std::move(mesh);
    return true;
}

void VolumeProcessor::Stop() {
    mesh_.reset();
    mapping_.reset();
}

void VolumeProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!mesh_ || !image) {
        return;
    }
    mapping_->SetSamplerTexture(0, *image);
    renderer_->ClearDepthBuffer(1.0f);
    renderer_->SetRenderState(kRenderStateDepthTest, true);
    renderer_->SetFaceVisibility((Face)face_);
    renderer_->SetBlending(kNormal);
    perspective(*renderer_, fov_.GetValue(), 1.3333334f);
    // The modelview is reset before the camera applies its view, so the view does not build on the
    // previous frame's.
    renderer_->GetModelviewMatrix()->LoadIdentity();
    camera_->Process();
    mesh_->Display();
}

// ---- DistortedShape

DistortedShapeProcessor::~DistortedShapeProcessor() {
    Stop();
}

const GeneratorParameterTable<DistortedShapeProcessor>& DistortedShapeProcessor::Table() {
    static const GeneratorParameterTable<DistortedShapeProcessor> table =
        []() -> GeneratorParameterTable<DistortedShapeProcessor> {
        using P = DistortedShapeProcessor;
        return {{
            {&P::texture_, {"texture", "mainRenderTarget"}},
            {&P::camera_, {"camera", "cam"}},
            {&P::shape_, {"shape", "random_cube", kStrict, "random_spherical|random_cube"}},
            {&P::size_, {"size", "1"}},
            {&P::fov_, {"fov", "60"}},
            {&P::face_, {"face_visibility", "front_and_back", kStrict, kFaces}},
        }};
    }();
    return table;
}

bool DistortedShapeProcessor::LoadParameterRessources(const std::string& name,
                                                      const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool DistortedShapeProcessor::Start() {
    Stop();
    if (!texture_ || !camera_ || !renderer_) {
        return false;
    }
    mapping_ = newMapping(*renderer_);
    if (!mapping_) {
        return false;
    }
    const float s = size_.GetValue();
    std::unique_ptr<GraphicalObject> mesh;
    // Index 1 is "random_cube" in the word list; index 0 builds a sphere.
    if (shape_ == 1) {
        mesh = std::make_unique<Cube>(*renderer_, *mapping_, meshConfig(false), s);
    } else {
        mesh = std::make_unique<SymetricSphere>(*renderer_, *mapping_, meshConfig(false),
                                                Vector3DF(s, s, s), 5);
    }
    if (!valid(mesh)) {
        Stop();
        return false;
    }
    mesh->SetColor(Color(1, 1, 1, 1));
    combine(*mapping_, kModulatedAlpha);
    mesh_ = std::move(mesh);
    // first_ makes the next bass reading seed the smoothed level instead of blending with an old
    // one.
    first_ = true;
    // The mesh is scattered once at Start, so even the first frame shows a distorted shape.
    updateShape();
    return true;
}

void DistortedShapeProcessor::Stop() {
    mesh_.reset();
    mapping_.reset();
}

void DistortedShapeProcessor::updateShape() {
    Mesh* mesh = mesh_->GetMesh();
    float* p = mesh->GetPositions();
    const float s = size_.GetValue();
    // Every coordinate of every vertex is replaced by a random value around 0 scaled by size_, so
    // nothing of the original shape is kept.
    for (int i = 0; i < 3 * mesh->GetVertexCount(); ++i) {
        p[i] = (float)(uniform() - 0.5) * s;
    }
    mesh->UpdateVertexBuffer();
}

void DistortedShapeProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!mesh_ || !image) {
        return;
    }
    mapping_->SetSamplerTexture(0, *image);
    I_ControlChannel* bassChannel = GeneratorInputs::GetChannel("audio:0:bass");
    float B = 0;
    if (bassChannel) {
        B = bassChannel->GetValue();
        // Exponential smoothing: each frame moves the level 5% toward the bass, so a level of 0.4
        // and B = 0.6 give 0.41.
        smoothed_ = first_ ? B : 0.95f * smoothed_ + 0.05f * B;
        first_ = false;
    }
    const bool beat = GeneratorInputs::IsBeatTime();
    renderer_->ClearDepthBuffer(1.0f);
    renderer_->SetRenderState(kRenderStateDepthTest, true);
    renderer_->SetFaceVisibility((Face)face_);
    renderer_->SetBlending(kNormal);
    // Beat frames narrow the field of view to 80%, so fov 60 becomes 48.
    perspective(*renderer_, fov_.GetValue() * (beat ? 0.8f : 1.0f), 1.3333334f);
    renderer_->GetModelviewMatrix()->LoadIdentity();
    camera_->Process();
    // A bass reading more than 0.1 above the smoothed level rescatters the mesh and lifts the
    // level to it: level 0.4 with B = 0.55 reshapes once. A beat also reshapes, so both can happen
    // in one frame.
    if (bassChannel && B > smoothed_ + 0.1f) {
        smoothed_ = B;
        updateShape();
    }
    if (beat) {
        updateShape();
    }
    mesh_->Display();
}

// ---- AnimatedPlane

AnimatedPlaneProcessor::~AnimatedPlaneProcessor() {
    Stop();
}

const GeneratorParameterTable<AnimatedPlaneProcessor>& AnimatedPlaneProcessor::Table() {
    static const GeneratorParameterTable<AnimatedPlaneProcessor> table =
        []() -> GeneratorParameterTable<AnimatedPlaneProcessor> {
        using P = AnimatedPlaneProcessor;
        return {{
            {&P::texture_, {"texture", "mainRenderTarget"}},
            {&P::frequency_, {"animation_frequency", "2"}},
        }};
    }();
    return table;
}

bool AnimatedPlaneProcessor::LoadParameterRessources(const std::string& name,
                                                     const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool AnimatedPlaneProcessor::Start() {
    Stop();
    if (!texture_ || !renderer_) {
        return false;
    }
    mapping_ = newMapping(*renderer_);
    if (!mapping_) {
        return false;
    }
    auto quad = std::make_unique<Quad>(*renderer_, *mapping_, meshConfig(false), Vector2DI(1, 1),
                                       Vector2DF(2, 2));
    if (!valid(quad)) {
        Stop();
        return false;
    }
    quad->SetColor(Color(1, 1, 1, 1));
    combine(*mapping_, SamplerAlphaCombination(kAlphaReplace, kAlphaArgTextureAlpha));
    quad_ = std::move(quad);
    return true;
}

void AnimatedPlaneProcessor::Stop() {
    quad_.reset();
    mapping_.reset();
}

// Restarts the phase clock and draws a new random word, whose bits pick the motion of the
// following phases.
void AnimatedPlaneProcessor::phaseChange(double t) {
    t0_ = t;
    word_ = rand();
}

double AnimatedPlaneProcessor::beatMultiple(double d) {
    // d is at least 60 / 1000 s, so this ends after a few steps.
    while (d < 1.0) {
        // Multiplies d by 1, 2 or 3 until it reaches one second: 0.5 doubled gives 1.0 and ends
        // the loop.
        d *= (rand() % 3 + 1);
    }
    return d;
}

void AnimatedPlaneProcessor::Process(RenderTarget2D*) {
    Texture2D* image = imageOf(texture_);
    if (!quad_ || !image) {
        return;
    }
    const double t = TimeService::Instance()->GetTime();
    mapping_->SetSamplerTexture(0, *image);
    renderer_->ClearDepthBuffer(1.0f);
    renderer_->SetRenderState(kRenderStateDepthTest, false);
    renderer_->SetFaceVisibility(kFaceBoth);
    renderer_->SetRenderState(kRenderStateBlending, true);
    renderer_->SetBlending(kNormal);
    perspective(*renderer_, 90.0f, 1.0f);
    // Progress of the current phase, 0 at its start and capped at 1; with duration 0.5 s and 0.255
    // s elapsed, m = 0.255 / 0.51 = 0.5.
    const double m = std::min(1.0, (t - t0_) / (0.01 + duration_));
    // At a tempo of 120, one beat lasts 0.5 s.
    const double beatLength = 60.0 / GeneratorInputs::Tempo();
    const bool beat = GeneratorInputs::IsBeatTime();
    TransformationMatrix* mv = renderer_->GetModelviewMatrix();
    mv->LoadIdentity();
    const long long F = word_; // sums below must not overflow for rand()'s largest
    auto spin = [&] {
        if (F & 0x30) {
            mv->Rotate((float)(m * 360.0), Vector3DF(1, 1, 0));
        }
    };
    // state_ 0 shows the plane still, 1 moves it away along z, 2 brings it back, and any other
    // value warps its corners and spins it.
    switch (state_) {
    case 0:
        mv->Translate(Vector3DF(0, 0, -1));
        quad_->Display();
        // Phases 0 and the warp phase change only on a beat after running their duration; phases 1
        // and 2 change as soon as m reaches 1.
        if (m >= 1 && beat) {
            I_ControlChannel* bass = GeneratorInputs::GetChannel("audio:0:bass");
            // Without a bass channel the plane leaves state 0 at every such beat; otherwise the
            // chance grows with frequency times bass.
            if (!bass || 2 * frequency_.GetValue() * bass->GetValue() > uniform()) {
                duration_ = beatLength * (rand() % 2 + 1);
                if (rand() % 3 != 0) {
                    state_ = 3;
                    duration_ = beatMultiple(duration_);
                } else {
                    state_ = 1;
                }
            }
            // Called even when the state stays 0, so a still phase restarts its timing at each
            // qualifying beat.
            phaseChange(t);
        }
        break;
    case 1:
        // Moves from z = -1 at m = 0 to -31 at m = 1; state 2 runs the same path back.
        mv->Translate(Vector3DF(0, 0, (float)(-30 * m - 1)));
        spin();
        quad_->Display();
        if (m >= 1) {
            state_ = 2;
            duration_ = beatLength;
            phaseChange(t);
        }
        break;
    case 2:
        mv->Translate(Vector3DF(0, 0, (float)(30 * m - 31)));
        spin();
        quad_->Display();
        if (m >= 1) {
            state_ = 3;
            duration_ = beatMultiple(beatLength * (rand() % 3 + 1));
            phaseChange(t);
        }
        break;
    default: {
        Mesh* mesh = quad_->GetMesh();
        float* p = mesh->GetPositions();
        static const float kCorners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        const float a = (float)(m * 2 * 3.1415926);
        const float s = std::sin(a);
        // The corners are rewritten from fixed positions every frame, so warps never accumulate.
        // Bits of F choose one warp, scaled by the sine of the phase angle, which is 0 at m = 0,
        // 0.5 and 1, so the plane is flat at those points.
        for (int v = 0; v < 4; ++v) {
            float x = kCorners[v][0], y = kCorners[v][1];
            if (F & 1) {
                if (F & 4) {
                    x += (float)(F % 3) * y * s;
                }
            } else if (F & 2) {
                y += (float)((F + 2) % 3) * x * s;
            } else if (F & 4) {
                x = ((float)((F + 1) % 3) * s + 1) * x;
            } else if (F & 8) {
                x = ((float)((7 * F) % 3) * s + 1) * x;
            }
            p[3 * v] = x;
            p[3 * v + 1] = y;
            p[3 * v + 2] = 0;
        }
        mesh->UpdateVertexBuffer();
        mv->Translate(Vector3DF(0, 0, -1));
        Vector3DF axis(0, 1, 1);
        // Bits of F choose the rotation axis; one full turn is made over the phase as m goes from
        // 0 to 1.
        if (F & 0x10) {
            axis = Vector3DF(1, 1, 0);
        } else if (F & 0x20) {
            axis = Vector3DF(1, 0, 1);
        }
        mv->Rotate((float)(m * 360.0), axis);
        quad_->Display();
        if (m >= 1 && beat) {
            // The chance of moving on grows with frequency. The next phase is either warp again or
            // moving away for one beat; otherwise it is the still phase with a random duration of
            // at least one beat.
            if (frequency_.GetValue() / 3 > uniform()) {
                state_ = uniform() <= 0.3 ? 3 : 1;
                duration_ = beatLength;
            } else {
                state_ = 0;
                duration_ = (uniform() + 1) * beatLength;
            }
            phaseChange(t);
        }
        break;
    }
    }
}

// ---- Effect

float EffectModuleProcessor::Driven(float parameter, float influence, float bass) {
    // Pushes the parameter by bass times influence and clamps to 0..1: 0.5 + 1 * 0.7 = 1.2 becomes
    // 1.
    const float v = parameter + influence * bass;
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

EffectModuleProcessor::~EffectModuleProcessor() {
    Stop();
}

const GeneratorParameterTable<EffectModuleProcessor>& EffectModuleProcessor::Table() {
    static const GeneratorParameterTable<EffectModuleProcessor> table =
        []() -> GeneratorParameterTable<EffectModuleProcessor> {
        using P = EffectModuleProcessor;
        return {{
            {&P::input_, {"texture", "mainRenderTarget", kOptional}},
            {&P::name_, {"name", "Swirl"}},
            {&P::param1_, {"param1", "0.5"}},
            {&P::param2_, {"param2", "0.25"}},
            {&P::bass1_, {"param1_bass_influence", "1"}},
            {&P::bass2_, {"param2_bass_influence", "0.5"}},
        }};
    }();
    return table;
}

bool EffectModuleProcessor::LoadParameterRessources(const std::string& name,
                                                    const std::string& value) {
    return readParameter(*this, Table(), name, value);
}

bool EffectModuleProcessor::Start() {
    Stop();
    if (!input_ || !renderer_) {
        return false;
    }
    Effect* effect = EffectLibrary::Instance()->FindByName(name_.GetValue().c_str());
    // The effect is looked up by name at every Start; a missing effect, or one reporting IsDirty,
    // makes the pass fail to start.
    if (!effect || effect->IsDirty()) {
        Trace::UserLog("Error in EffectModuleProcessor: could not find effect: %s",
                       name_.GetValue().c_str());
        return false;
    }
    processor_ = effect->CreateProcessor();
    double now = TimeService::Instance()->GetTime();
    // A processor that exists but fails DoStart is deleted here without DoStop.
    if (!processor_ || !processor_->DoStart(now)) {
        delete processor_;
        processor_ = nullptr;
        Trace::UserLog("Error in EffectModuleProcessor: could not create effect processor: "
                       "effect %s",
                       name_.GetValue().c_str());
        return false;
    }
    return true;
}

void EffectModuleProcessor::Stop() {
    // DoStop runs before delete, and processor_ is nulled so that Start and the destructor can
    // both call Stop again.
    if (processor_) {
        processor_->DoStop();
        delete processor_;
        processor_ = nullptr;
    }
}

void EffectModuleProcessor::Process(RenderTarget2D* target) {
    if (!processor_ || !target) {
        return;
    }
    double now = TimeService::Instance()->GetTime();
    // The current scene is ended before the effect runs, and a scene on target is begun again at
    // the end so later passes keep drawing into it.
    renderer_->EndScene();
    Texture2D* input = imageOf(input_);
    // An effect reading the image it draws into would draw over its own
    // source: such a pass leaves the target as it is.
    if (input && input != target) {
        try {
            const float bass = GeneratorInputs::Bass();
            // Each of the two values is the parameter pushed by bass times its influence, clamped
            // to 0..1.
            float values[2] = {Driven(param1_.GetValue(), bass1_.GetValue(), bass),
                               Driven(param2_.GetValue(), bass2_.GetValue(), bass)};
            processor_->DoBeforeFrame(now);
            processor_->DoProcessFrame(target, input, 2, values);
            processor_->DoAfterFrame();
        } catch (...) {
            // An exception from the effect is logged and the frame goes on, so the scene is still
            // restored below.
            Trace::UserLog("Exception trapped doing EffectModuleProcessor");
        }
    }
    // The effect may leave a scene open, so it is ended only if one is active before the new scene
    // begins.
    if (renderer_->IsInScene()) {
        renderer_->EndScene();
    }
    renderer_->BeginScene(*target);
}
