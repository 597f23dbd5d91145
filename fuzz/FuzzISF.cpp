// Feeds arbitrary bytes to the ISF reader as a fragment shader file (and,
// from the first form feed on, its vertex shader): the JSON description,
// the size expressions and the effect document made from them, read as
// effect files are read (no GPU and no shader translation). Beyond "never
// crash", a document that was made must be one the effect reader takes or
// refuses with its own messages, and an effect read from it must keep the
// limits of the records.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/Platform.h"
#include "foundation/XmlText.h"
#include "fuzz/FuzzHarness.h"
#include "shaderfx/ISFReader.h"
#include "shaderfx/ShaderFXEffect.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::Text(data, size);
    const size_t split = input.find('\f');
    const std::string fs = input.substr(0, split);
    const std::string vs = split == std::string::npos ? std::string() : input.substr(split + 1);
    std::string error;
    const std::string doc = ISF::ToShaderFX(fs, split == std::string::npos ? nullptr : &vs,
                                            "/nonexistent/lumivo-fuzz/Fuzz.fs", error);
    FUZZ_CHECK(doc.empty() != error.empty());
    if (doc.empty()) {
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
        return 0;
    }
    TiXmlDocument xml;
    ParseXmlText(xml, doc);
    FUZZ_CHECK(!xml.Error());
    TiXmlElement* root = xml.FirstChildElement("shader_fx");
    FUZZ_CHECK(root != nullptr);
    std::unique_ptr<ShaderFXEffect> effect(
        ShaderFXEffect::parse(root, "/nonexistent/lumivo-fuzz/Fuzz.fs"));
    if (!effect) {
        return 0;
    }
    FUZZ_CHECK(effect->GetParameterCount() <= 16);
    for (int i = 0; i < effect->GetPasses().GetCount(); ++i) {
        const FXPass& p = *effect->GetPasses().Get(i);
        FUZZ_CHECK(p.unitCount_ >= 1 && p.unitCount_ <= FXPass::kMaxUnits);
    }
    for (int i = 0; i < effect->GetTextures().GetCount(); ++i) {
        FXTexture& t = *effect->GetTextures().Get(i);
        if (t.GetKind() == kFXTextureRenderTarget) {
            GPU::Vector2DI s =
                static_cast<FXTexture_RenderTarget&>(t).get_size(GPU::Vector2DI(800, 600));
            FUZZ_CHECK(s.x >= 1 && s.x <= 8192 && s.y >= 1 && s.y <= 8192);
        }
    }
    return 0;
}
