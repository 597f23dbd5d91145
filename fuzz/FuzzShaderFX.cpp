// Feeds arbitrary bytes to the shader-effect reader: parsing and the checks
// after it, no GPU and no shader translation. Beyond "never crash", an
// effect that was read must copy as processors copy it, and its passes must
// name only what the checks let through.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/XmlText.h"
#include "fuzz/FuzzHarness.h"
#include "shaderfx/ShaderFXEffect.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz::Text(data, size);
    TiXmlDocument doc;
    ParseXmlText(doc, text);
    TiXmlElement* root = doc.Error() ? nullptr : doc.FirstChildElement("shader_fx");
    if (!root) {
        return 0;
    }
    // Pictures are looked for in a folder that does not exist.
    std::unique_ptr<ShaderFXEffect> effect(
        ShaderFXEffect::parse(root, "/nonexistent/lumivo-fuzz/effect.xml"));
    if (!effect) {
        return 0;
    }
    FXEffectData copy(effect->GetData());
    FUZZ_CHECK(copy.passes->GetCount() == effect->GetPasses().GetCount());
    FUZZ_CHECK(copy.passes->GetCount() >= 1 && copy.passes->GetCount() <= 64);
    FUZZ_CHECK(effect->GetParameterCount() <= 16);
    FUZZ_CHECK(effect->GetLevel() >= 0);
    for (int i = 0; i < copy.passes->GetCount(); ++i) {
        const FXPass& p = *copy.passes->Get(i);
        FUZZ_CHECK(p.unitCount_ >= 1 && p.unitCount_ <= FXPass::kMaxUnits);
        FUZZ_CHECK(copy.shapes->Find(p.shape_) != nullptr);
        for (int k = 0; k < p.unitCount_; ++k) {
            FUZZ_CHECK(FXIsPassReservedName(p.sampler_[k]) || copy.samplers->Find(p.sampler_[k]));
        }
        FUZZ_CHECK(strcmp(p.renderTarget_, "output") == 0 ||
                   copy.textures->Find(p.renderTarget_)->GetKind() == kFXTextureRenderTarget);
        FXPassCondition::is_condition_true(p.condition_.get(), copy.variables.get(), nullptr);
    }
    for (int i = 0; i < copy.variables->GetCount(); ++i) {
        FXVariable& v = *copy.variables->Get(i);
        v.update_value(0.5f, 1.0f);
        v.update_value(0.25f, 2.0f);
        v.get_enumeration_index_of_value(v.GetValue());
        FUZZ_CHECK(v.GetEnumerationCount() <= FXVariable::kMaxEnumeration);
    }
    for (int i = 0; i < copy.textures->GetCount(); ++i) {
        FXTexture& t = *copy.textures->Get(i);
        if (t.GetKind() == kFXTextureRenderTarget) {
            GPU::Vector2DI s =
                static_cast<FXTexture_RenderTarget&>(t).get_size(GPU::Vector2DI(800, 600));
            FUZZ_CHECK(s.x >= 0 && s.x <= 8192 && s.y >= 0 && s.y <= 8192);
        }
    }
    for (int i = 0; i < effect->GetParameterCount(); ++i) {
        FUZZ_CHECK(effect->GetParameterName(i) != nullptr);
    }
    return 0;
}
