#include "transitions/CompositePass.h"

#include <map>
#include <memory>
#include <vector>

#include "foundation/Platform.h"
#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shader.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"

using namespace GPU;

namespace {

// What B is combined with A by, where B covers A: the blend expressions of
// the copy shaders (res:Shaders/CG/blender_*.psh), by copy mode.
const char* const kCopyExpression[kCopyModeCount] = {
    "b.rgb",                   // none: B replaces A
    "saturate(a.rgb + b.rgb)", // add
    "a.rgb * b.rgb",           // multiply
    "saturate(a.rgb - b.rgb)", // subtract: A - B
    "min(a.rgb, b.rgb)",       // minimum
    "max(a.rgb, b.rgb)",       // maximum
};

// Where each stage's textures go: unit 0 is the picture underneath; the
// RGB-to-HSV volume, when a stage keys on chroma, has one unit for all. A
// picture or mask on unit n is read at TEXCOORDn, the surface's texel array
// n, which the drawing layer turns the right way up for that texture (render
// targets are stored bottom-up).
struct Layout {
    struct Stage {
        int top = -1, filter = -1, mask = -1;
    };
    Stage stages[CompositePass::kMaxStages];
    int hsv = -1;
    int units = 1;
};

Layout MakeLayout(const CompositeStage* stages, int count) {
    Layout l;
    for (int s = 0; s < count; ++s) {
        if (stages[s].keying == kKeyChroma && l.hsv < 0) {
            l.hsv = l.units++;
        }
    }
    for (int s = 0; s < count; ++s) {
        Layout::Stage& u = l.stages[s];
        u.top = l.units++;
        if (stages[s].keying != kKeyNone) {
            u.filter = l.units++;
        }
        if (stages[s].masked) {
            u.mask = l.units++;
        }
    }
    return l;
}

CoordinateMap::Kind MapKind(const CompositeStage& stage) {
    const CoordinateMap::Kind k = stage.topMap.kind;
    return k == CoordinateMap::kMirror || k == CoordinateMap::kTiles ? k : CoordinateMap::kNone;
}

std::string Key(const CompositeStage* stages, int count, bool underBlack) {
    static const char* const kMapNames[] = {"", "/mirror", "/tiles"};
    std::string key = underBlack ? "black;" : "";
    for (int s = 0; s < count; ++s) {
        key += std::to_string(stages[s].keying) + "/" + std::to_string(stages[s].copyMode) + "/" +
               (stages[s].masked ? "m" : "w") + kMapNames[MapKind(stages[s])] + ";";
    }
    return key;
}

// A map's shader parameters: (a, b, 1 / a, 1 / (1 - a)) and (1 / b,
// 1 / (1 - b), the top's rows: 0 and 1 for a picture stored from the top, 1
// and -1 for a render target, stored bottom-up). An empty side of a mirror
// is never read: its reciprocal is left 0.
void MapParameters(const CoordinateMap& map, bool bottomUp, Vector4DF& first, Vector4DF& second) {
    auto inverse = [](float v) { return v > 0.0f ? 1.0f / v : 0.0f; };
    first = Vector4DF(map.a, map.b, inverse(map.a), inverse(1.0f - map.a));
    second = Vector4DF(inverse(map.b), inverse(1.0f - map.b), bottomUp ? 1.0f : 0.0f,
                       bottomUp ? -1.0f : 1.0f);
}

// The same combination packed in a word: the cache's key, made each frame.
uint32_t PackedKey(const CompositeStage* stages, int count, bool underBlack) {
    uint32_t key = (underBlack ? 1u : 0u) | uint32_t(count) << 1;
    for (int s = 0; s < count; ++s) {
        const uint32_t stage = uint32_t(stages[s].keying) | uint32_t(stages[s].copyMode) << 2 |
                               (stages[s].masked ? 1u : 0u) << 6 |
                               uint32_t(MapKind(stages[s])) << 7;
        key |= stage << (3 + 10 * s);
    }
    return key;
}

struct Entry {
    Renderer* renderer = nullptr;
    std::unique_ptr<PixelShader> shader;
    std::unique_ptr<ShaderProgram> program;
    std::unique_ptr<GPUSurface> surface;
    Layout layout;
    float maskScale[CompositePass::kMaxStages] = {0.0f, 0.0f};
    // The parameters' names, made once, and the values last given to the
    // shader (which keeps them across binds): only changes are sent.
    std::string filterName[CompositePass::kMaxStages], factorAName[CompositePass::kMaxStages],
        factorBName[CompositePass::kMaxStages], mapNames[CompositePass::kMaxStages][2];
    Vector4DF map[CompositePass::kMaxStages][2];
    float filterWidth[CompositePass::kMaxStages] = {-1.0f, -1.0f};
    float factorA[CompositePass::kMaxStages] = {-1.0f, -1.0f};
    float factorB[CompositePass::kMaxStages] = {-1.0f, -1.0f};
    bool failed = false;
    uint64_t lastUse = 0;

    ~Entry() {
        surface.reset();
        program.reset(); // programs before their shaders
        shader.reset();
    }
};

// One engine run's combinations (engine thread only).
std::map<uint32_t, std::unique_ptr<Entry>>& Entries() {
    static std::map<uint32_t, std::unique_ptr<Entry>> entries;
    return entries;
}

Entry* Make(Renderer& renderer, const CompositeStage* stages, int count, bool underBlack) {
    std::unique_ptr<Entry> e(new Entry);
    e->renderer = &renderer;
    e->layout = MakeLayout(stages, count);
    for (int s = 0; s < count; ++s) {
        const std::string n = std::to_string(s);
        e->filterName[s] = "filterSize" + n;
        e->factorAName[s] = "factor_A" + n;
        e->factorBName[s] = "factor_B" + n;
        e->mapNames[s][0] = "mapA" + n;
        e->mapNames[s][1] = "mapB" + n;
        // Never a map's values: the first draw sends them.
        e->map[s][0] = e->map[s][1] = Vector4DF(-2.0f, -2.0f, -2.0f, -2.0f);
    }
    std::string source = CompositePass::ShaderSource(stages, count, underBlack);
    e->shader.reset(ShaderFactory::CreatePixelShader(renderer, source,
                                                     TransitionEffect::defaultPixelShaderProfile_));
    if (!e->shader || e->shader->IsInvalid()) {
        Trace::UserLog("Could not compile the composite shader %s: %s",
                       Key(stages, count, underBlack).c_str(),
                       e->shader ? e->shader->GetCompilationResultString().c_str() : "");
        e->failed = true;
        return e.release();
    }
    e->program.reset(ShaderFactory::CreateShaderProgram(*e->shader));
    std::vector<TexelCoordType> texels((size_t)e->layout.units, 2);
    e->surface.reset(new GPUSurface(renderer, (unsigned char)e->layout.units,
                                    MeshArraysConfiguration(false, false, texels),
                                    Vector2DF(1, 1)));
    GPUSurface* surface = e->surface.get();
    if (!e->program || e->program->IsInvalid() || surface->IsInvalid() || !surface->GetMesh() ||
        surface->GetMesh()->IsInvalid() || !surface->GetMapping() ||
        surface->GetMapping()->IsInvalid()) {
        Trace::UserLog("Could not make the composite pass %s",
                       Key(stages, count, underBlack).c_str());
        e->failed = true;
        return e.release();
    }
    // Keying looks values up exactly; masks are clamped to their border, as
    // the mask transitions draw them.
    Mapping* m = surface->GetMapping();
    const SamplerFiltering nearest(kFilterPoint, kFilterPoint);
    if (e->layout.hsv >= 0) {
        m->SetSamplerFiltering((unsigned char)e->layout.hsv, nearest);
    }
    for (int s = 0; s < count; ++s) {
        const Layout::Stage& u = e->layout.stages[s];
        if (u.filter >= 0) {
            m->SetSamplerFiltering((unsigned char)u.filter, nearest);
        }
        if (u.mask >= 0) {
            m->SetSamplerWrapping(
                (unsigned char)u.mask,
                SamplerWrapping(kWrapClampToEdge, kWrapClampToEdge, kWrapClampToEdge));
        }
    }
    return e.release();
}

} // namespace

std::string CompositePass::ShaderSource(const CompositeStage* stages, int count, bool underBlack) {
    const Layout l = MakeLayout(stages, count);
    std::string uniforms, params, body;
    auto unit = [](int u) { return std::to_string(u); };
    // A picture (or mask) on unit u with its own coordinates.
    auto picture = [&](int u) {
        params += ",\n            float2 uv" + unit(u) + " : TEXCOORD" + unit(u) +
                  ", uniform sampler2D texture_" + unit(u) + " : TEXUNIT" + unit(u);
    };
    // A look-up table on unit u, read at computed coordinates.
    auto table = [&](int u, const char* type) {
        params += ",\n            uniform " + std::string(type) + " texture_" + unit(u) +
                  " : TEXUNIT" + unit(u);
    };
    params += "float2 uv0 : TEXCOORD0, uniform sampler2D texture_0 : TEXUNIT0";
    if (l.hsv >= 0) {
        table(l.hsv, "sampler3D");
    }
    // Nothing underneath is opaque black, without reading a texture.
    body += underBlack ? "    float4 a = float4(0.0, 0.0, 0.0, 1.0);\n"
                       : "    float4 a = tex2D(texture_0, uv0);\n";
    for (int s = 0; s < count; ++s) {
        const CompositeStage& st = stages[s];
        const Layout::Stage& u = l.stages[s];
        const std::string n = std::to_string(s);
        picture(u.top);
        const std::string uv = "uv" + unit(u.top);
        const std::string sampler = "texture_" + unit(u.top);
        switch (MapKind(st)) {
        case CoordinateMap::kNone:
            body += "    {\n        float4 b = tex2D(" + sampler + ", " + uv + ");\n";
            break;
        case CoordinateMap::kMirror:
        case CoordinateMap::kTiles: {
            // The point of the picture (rows from the top) this pixel shows,
            // read back in the texture's own rows.
            const std::string ma = "mapA" + n, mb = "mapB" + n;
            uniforms += "uniform float4 " + ma + ";\nuniform float4 " + mb + ";\n";
            body += "    {\n        float2 p = float2(" + uv + ".x, " + mb + ".z + " + mb +
                    ".w * " + uv + ".y);\n";
            if (MapKind(st) == CoordinateMap::kMirror) {
                body += "        float2 q = float2(p.x < " + ma + ".x ? p.x * " + ma +
                        ".z : (1.0 - p.x) * " + ma + ".w,\n                          p.y > " + ma +
                        ".y ? (p.y - " + ma + ".y) * " + mb + ".y : (" + ma + ".y - p.y) * " + mb +
                        ".x);\n";
            } else {
                body += "        float2 q = frac(" + ma + ".xx * (p - 0.5) + 0.5);\n";
            }
            body += "        float4 b = tex2D(" + sampler + ", float2(q.x, " + mb + ".z + " + mb +
                    ".w * q.y));\n";
            break;
        }
        }
        if (st.keying != kKeyNone) {
            uniforms += "uniform float filterSize" + n + ";\n";
            table(u.filter, "sampler2D");
            if (st.keying == kKeyLuma) {
                // luma_keying.psh
                body += "        float x = dot(b.rgb, float3(0.299, 0.587, 0.114));\n";
            } else {
                // chroma_keying.psh: the hue from the volume, indexed blue,
                // green, red, 32 levels each
                body += "        float3 at = (floor(b.bgr * 31.0 + 0.5) + 0.5) / 32.0;\n"
                        "        float x = tex3D(texture_" +
                        unit(l.hsv) + ", at).r;\n";
            }
            body += "        float i = min(floor(x * filterSize" + n + "), filterSize" + n +
                    " - 1.0);\n"
                    "        b.a *= tex2D(texture_" +
                    unit(u.filter) + ", float2((i + 0.5) / filterSize" + n + ", 0.5)).r;\n";
        }
        const int mode =
            (int)st.copyMode >= 0 && (int)st.copyMode < (int)kCopyModeCount ? (int)st.copyMode : 0;
        body += std::string("        float3 blend = lerp(a.rgb, ") + kCopyExpression[mode] +
                ", b.a);\n";
        if (st.masked) {
            // The blend shows through the mask's alpha, laid with (source
            // alpha, one minus source alpha) over an opaque copy of A, as the
            // transition draws it.
            picture(u.mask);
            body += "        float m = tex2D(texture_" + unit(u.mask) + ", uv" + unit(u.mask) +
                    ").a;\n"
                    "        a = float4(lerp(a.rgb, saturate(blend), m), m * m + 1.0 - m);\n";
        } else {
            uniforms += "uniform float factor_A" + n + ";\nuniform float factor_B" + n + ";\n";
            body += "        a = float4(saturate(a.rgb * factor_A" + n + " + blend * factor_B" + n +
                    "), max(a.a, b.a));\n";
        }
        body += "    }\n";
    }
    return "// Composite " + Key(stages, count, underBlack) + "\n" + uniforms + "\nfloat4 main(" +
           params + ") : COLOR\n{\n" + body + "    return a;\n}\n";
}

bool CompositePass::Draw(Renderer& renderer, RenderTarget2D& target, Texture2D* under,
                         const CompositeStage* stages, int count) {
    Texture2D* black = GPUResourceService::Instance()->GetBlackTexture();
    if (count < 1 || count > kMaxStages || !black) {
        return false;
    }
    for (int s = 0; s < count; ++s) {
        const CompositeStage& st = stages[s];
        const bool keyed = st.keying != kKeyNone && st.top;
        if ((keyed && (!st.filter || (st.keying == kKeyChroma && !st.hsv))) ||
            (st.masked && !st.mask)) {
            return false;
        }
    }
    // A missing picture is black and is not keyed.
    CompositeStage used[kMaxStages];
    for (int s = 0; s < count; ++s) {
        used[s] = stages[s];
        if (!used[s].top) {
            used[s].top = black;
            used[s].keying = kKeyNone;
            used[s].topMap = CoordinateMap();
        }
    }
    const bool underBlack = !under || under == black;
    const uint32_t key = PackedKey(used, count, underBlack);
    auto& entries = Entries();
    auto found = entries.find(key);
    if (found == entries.end() || found->second->renderer != &renderer) {
        if (found == entries.end() && entries.size() >= static_cast<size_t>(maxCombinations_)) {
            // Each compiled combination holds on to the driver's code for it:
            // the one drawn longest ago goes, and is made again if needed.
            auto oldest = entries.begin();
            for (auto i = entries.begin(); i != entries.end(); ++i) {
                if (i->second->lastUse < oldest->second->lastUse) {
                    oldest = i;
                }
            }
            entries.erase(oldest);
        }
        found = entries
                    .insert_or_assign(
                        key, std::unique_ptr<Entry>(Make(renderer, used, count, underBlack)))
                    .first;
        // Each is a compile: a show that keeps making them stalls.
        Trace::UserLog("Composite pass %s made (%zu kept)", Key(used, count, underBlack).c_str(),
                       entries.size());
    }
    static uint64_t uses = 0;
    Entry& e = *found->second;
    e.lastUse = ++uses;
    if (e.failed) {
        return false;
    }
    GPUSurface& surface = *e.surface;
    // A picture of the target's size is read at its texel centres: nearest
    // filtering reads the same values as linear, for less work.
    Mapping& mapping = *surface.GetMapping();
    const Vector2DI size = target.GetSize();
    auto show = [&](int unit, Texture2D& texture, bool mapped = false) {
        surface.SetTexture((unsigned char)unit, texture);
        const SamplerFilteringParameter f =
            texture.GetSize() == size && !mapped ? kFilterPoint : kFilterLinear;
        mapping.SetSamplerFiltering((unsigned char)unit, SamplerFiltering(f, f));
    };
    show(0, underBlack ? *black : *under);
    if (e.layout.hsv >= 0) {
        for (int s = 0; s < count; ++s) {
            if (used[s].keying == kKeyChroma) {
                surface.SetTexture((unsigned char)e.layout.hsv, *used[s].hsv);
                break;
            }
        }
    }
    for (int s = 0; s < count; ++s) {
        const CompositeStage& st = used[s];
        const Layout::Stage& u = e.layout.stages[s];
        const bool mapped = MapKind(st) != CoordinateMap::kNone;
        show(u.top, *st.top, mapped);
        if (mapped) {
            Vector4DF values[2];
            MapParameters(st.topMap, st.top->IsRenderTarget(), values[0], values[1]);
            for (int i = 0; i < 2; ++i) {
                if (e.map[s][i] != values[i]) {
                    ShaderFloat4 parameter(e.mapNames[s][i], values[i]);
                    e.shader->SetParameter(parameter);
                    e.map[s][i] = values[i];
                }
            }
        }
        if (u.filter >= 0) {
            surface.SetTexture((unsigned char)u.filter, *st.filter);
            if (e.filterWidth[s] != st.filterWidth) {
                ShaderFloat size(e.filterName[s], st.filterWidth);
                e.shader->SetParameter(size);
                e.filterWidth[s] = st.filterWidth;
            }
        }
        if (u.mask >= 0) {
            surface.SetTexture((unsigned char)u.mask, *st.mask);
            if (e.maskScale[s] != st.maskScale) {
                const float d = st.maskScale;
                surface.UpdateTexels(u.mask, Vector2DF(1 - d, 1 - d), Vector2DF(d, d));
                e.maskScale[s] = d;
            }
        } else {
            if (e.factorA[s] != st.factorA) {
                ShaderFloat fA(e.factorAName[s], st.factorA);
                e.shader->SetParameter(fA);
                e.factorA[s] = st.factorA;
            }
            if (e.factorB[s] != st.factorB) {
                ShaderFloat fB(e.factorBName[s], st.factorB);
                e.shader->SetParameter(fB);
                e.factorB[s] = st.factorB;
            }
        }
    }
    if (renderer.BeginScene(target) != 0) {
        return false;
    }
    try {
        renderer.SetRenderState(kRenderStateDepthTest, false);
        // Every pixel is written: no blending, nothing read back.
        renderer.SetRenderState(kRenderStateBlending, false);
        renderer.BindShaderProgram(*e.program);
        surface.Display();
    } catch (...) {
        Trace::UserLog("Catched exception in Transition\n");
    }
    renderer.EndScene();
    return true;
}

void CompositePass::Release() {
    Entries().clear();
}

int CompositePass::GetShaderCount() {
    int n = 0;
    for (const auto& e : Entries()) {
        n += e.second->failed ? 0 : 1;
    }
    return n;
}
