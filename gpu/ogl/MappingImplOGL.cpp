/*
 * Converts a mapping's per-sampler settings into OpenGL enum values as each setter is called. The
 * results are stored in an array of Sampler records, which the renderer reads through GetSampler
 * when it binds the mapping. AllocateData must run before any setter, and every setter indexes the
 * array directly, so i must stay below the sampler count.
 */
#include "gpu/ogl/MappingImplOGL.h"

#include "gpu/ogl/TextureImplOGL.h"

namespace GPU {

MappingImpl* MappingImpl::Create(Mapping& mapping) {
    return new MappingImplOGL(mapping, mapping.GetRenderer());
}

int MappingImplOGL::AllocateData() {
    delete[] samplers_;
    // Reallocating resets every sampler to the Sampler defaults. At least one record is made, even
    // for a mapping with no samplers.
    samplers_ = new Sampler[mapping_.GetSamplerCount() > 0 ? mapping_.GetSamplerCount() : 1];
    return 0;
}

int MappingImplOGL::DeAllocateData() {
    delete[] samplers_;
    samplers_ = nullptr;
    return 0;
}

int MappingImplOGL::SetSamplerTexture(unsigned char i, const TextureImpl& texture) {
    samplers_[i].texture = static_cast<const TextureImplOGL*>(&texture);
    return 0;
}

int MappingImplOGL::SetSamplerWrapping(unsigned char i, const SamplerWrapping& w) {
    // Only repeat maps to GL_REPEAT; every other wrapping becomes GL_CLAMP_TO_EDGE.
    auto conv = [](SamplerWrappingParameter p) {
        return p == kWrapRepeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    };
    samplers_[i].wrap[0] = conv(w.s);
    samplers_[i].wrap[1] = conv(w.t);
    samplers_[i].wrap[2] = conv(w.r);
    return 0;
}

int MappingImplOGL::SetSamplerFiltering(unsigned char i, const SamplerFiltering& f) {
    // Point filtering becomes GL_NEAREST and anything else GL_LINEAR; no mipmap filter is ever
    // chosen.
    samplers_[i].minFilter = f.minification == kFilterPoint ? GL_NEAREST : GL_LINEAR;
    samplers_[i].magFilter = f.magnification == kFilterPoint ? GL_NEAREST : GL_LINEAR;
    return 0;
}

int MappingImplOGL::SetColorCombination(unsigned char i, const SamplerColorCombination& c) {
    Sampler& s = samplers_[i];
    // The argument count tells the renderer how many source/operand slots to send. Add, modulate
    // and subtract take two. Replace takes one and is also the result for any other function.
    switch (c.function) {
    case kColorAdd:
        s.colorFunction = GL_ADD;
        s.colorArgCount = 2;
        break;
    case kColorModulate:
        s.colorFunction = GL_MODULATE;
        s.colorArgCount = 2;
        break;
    case kColorSubtract:
        s.colorFunction = GL_SUBTRACT;
        s.colorArgCount = 2;
        break;
    default:
        s.colorFunction = GL_REPLACE;
        s.colorArgCount = 1;
        break;
    }
    // All three slots are converted whatever the count. For example, kColorArgPreviousAlpha gives
    // GL_PREVIOUS with GL_SRC_ALPHA, and kColorArgTextureAlpha gives GL_TEXTURE with GL_SRC_ALPHA.
    for (int a = 0; a < 3; ++a) {
        SamplerColorArg arg = c.args[a];
        s.colorSource[a] = arg == kColorArgPreviousColor || arg == kColorArgPreviousAlpha
                               ? GL_PREVIOUS
                               : GL_TEXTURE;
        s.colorOperand[a] = arg == kColorArgTextureAlpha || arg == kColorArgPreviousAlpha
                                ? GL_SRC_ALPHA
                                : GL_SRC_COLOR;
    }
    return 0;
}

int MappingImplOGL::SetAlphaCombination(unsigned char i, const SamplerAlphaCombination& a) {
    Sampler& s = samplers_[i];
    switch (a.function) {
    case kAlphaAdd:
        s.alphaFunction = GL_ADD;
        s.alphaArgCount = 2;
        break;
    case kAlphaModulate:
        s.alphaFunction = GL_MODULATE;
        s.alphaArgCount = 2;
        break;
    default:
        s.alphaFunction = GL_REPLACE;
        s.alphaArgCount = 1;
        break;
    }
    // Only the source is kept for alpha; the renderer sends GL_SRC_ALPHA as every alpha operand.
    for (int k = 0; k < 3; ++k) {
        s.alphaSource[k] = a.args[k] == kAlphaArgPreviousAlpha ? GL_PREVIOUS : GL_TEXTURE;
    }
    return 0;
}

} // namespace GPU
