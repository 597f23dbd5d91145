// The OpenGL back end of a mapping: the sampler settings in API terms,
// converted when set and applied when the renderer binds the mapping.
#pragma once

#include "gpu/Mapping.h"
#include "gpu/ogl/GLFunctions.h"

namespace GPU {

class TextureImplOGL;

class MappingImplOGL : public MappingImpl {
public:
    // One sampler's settings, already in OpenGL terms. The defaults are clamp, linear filtering
    // and replace with the texture as the single source.
    struct Sampler {
        // Not owned. It stays null until SetSamplerTexture, and the renderer skips a sampler whose
        // texture is null.
        const TextureImplOGL* texture = nullptr;
        GLint wrap[3] = {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE}; // s, t, r
        GLint minFilter = GL_LINEAR;
        GLint magFilter = GL_LINEAR;
        GLint colorFunction = GL_REPLACE;
        int colorArgCount = 1;
        GLint colorSource[3] = {GL_TEXTURE, GL_TEXTURE, GL_TEXTURE};
        GLint colorOperand[3] = {GL_SRC_COLOR, GL_SRC_COLOR, GL_SRC_COLOR};
        GLint alphaFunction = GL_REPLACE;
        int alphaArgCount = 1;
        GLint alphaSource[3] = {GL_TEXTURE, GL_TEXTURE, GL_TEXTURE};
    };

    MappingImplOGL(Mapping& mapping, Renderer& renderer) : MappingImpl(mapping, renderer) {}
    ~MappingImplOGL() override { DeAllocateData(); }

    int AllocateData() override;
    int DeAllocateData() override;
    int SetSamplerTexture(unsigned char i, const TextureImpl& texture) override;
    int SetSamplerWrapping(unsigned char i, const SamplerWrapping& w) override;
    int SetSamplerFiltering(unsigned char i, const SamplerFiltering& f) override;
    int SetColorCombination(unsigned char i, const SamplerColorCombination& c) override;
    int SetAlphaCombination(unsigned char i, const SamplerAlphaCombination& a) override;

    // i must be below the count the array was allocated for.
    const Sampler& GetSampler(unsigned char i) const { return samplers_[i]; }

private:
    // Owned; null before AllocateData and after DeAllocateData.
    Sampler* samplers_ = nullptr;
};

} // namespace GPU
