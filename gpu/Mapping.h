// Which textures go to which texture units, and how each is sampled and
// combined. Settings are converted by the back end when set; the API is
// touched only when the renderer binds the mapping.
#pragma once

#include "gpu/GPUObject.h"

namespace GPU {

class Renderer;
class Texture;
class TextureImpl;
class Mapping;

enum SamplerWrappingParameter { kWrapRepeat = 0, kWrapClampToEdge = 1 };
enum SamplerFilteringParameter { kFilterPoint = 0, kFilterLinear = 1 };
enum SamplerColorFunction {
    kColorReplace = 0,
    kColorAdd = 1,
    kColorModulate = 2,
    kColorSubtract = 3
};
enum SamplerColorArg {
    kColorArgTextureColor = 0,
    kColorArgTextureAlpha = 1,
    kColorArgPreviousColor = 2,
    kColorArgPreviousAlpha = 3
};
enum SamplerAlphaFunction { kAlphaReplace = 0, kAlphaAdd = 1, kAlphaModulate = 2 };
enum SamplerAlphaArg { kAlphaArgTextureAlpha = 0, kAlphaArgPreviousAlpha = 1 };

// Clamps on all three texture coordinates by default; Mapping's constructor sends this default for
// each sampler in use.
struct SamplerWrapping {
    SamplerWrappingParameter s = kWrapClampToEdge, t = kWrapClampToEdge, r = kWrapClampToEdge;
    SamplerWrapping() = default;
    SamplerWrapping(SamplerWrappingParameter s_, SamplerWrappingParameter t_,
                    SamplerWrappingParameter r_)
        : s(s_), t(t_), r(r_) {}
};

// Linear for both minification and magnification unless set otherwise.
struct SamplerFiltering {
    SamplerFilteringParameter minification = kFilterLinear, magnification = kFilterLinear;
    SamplerFiltering() = default;
    SamplerFiltering(SamplerFilteringParameter mi, SamplerFilteringParameter ma)
        : minification(mi), magnification(ma) {}
};

// By default the sampler's colour is its texture's colour (replace). Three arguments are held
// whatever the function, and the constructor defaults the second and third to the texture colour.
struct SamplerColorCombination {
    SamplerColorFunction function = kColorReplace;
    SamplerColorArg args[3] = {kColorArgTextureColor, kColorArgTextureColor, kColorArgTextureColor};
    SamplerColorCombination() = default;
    SamplerColorCombination(SamplerColorFunction f, SamplerColorArg a0,
                            SamplerColorArg a1 = kColorArgTextureColor,
                            SamplerColorArg a2 = kColorArgTextureColor)
        : function(f), args{a0, a1, a2} {}
};

// The alpha counterpart, defaulting to replace with the texture's alpha.
struct SamplerAlphaCombination {
    SamplerAlphaFunction function = kAlphaReplace;
    SamplerAlphaArg args[3] = {kAlphaArgTextureAlpha, kAlphaArgTextureAlpha, kAlphaArgTextureAlpha};
    SamplerAlphaCombination() = default;
    SamplerAlphaCombination(SamplerAlphaFunction f, SamplerAlphaArg a0,
                            SamplerAlphaArg a1 = kAlphaArgTextureAlpha,
                            SamplerAlphaArg a2 = kAlphaArgTextureAlpha)
        : function(f), args{a0, a1, a2} {}
};

// The back end of one Mapping, made by Create and owned and deleted by that Mapping. It holds
// references to the mapping and the renderer, so it must not outlive either.
class MappingImpl : public Object {
public:
    MappingImpl(Mapping& mapping, Renderer& renderer)
        : Object("MappingImpl"), mapping_(mapping), renderer_(renderer) {}

    // Returns 0 on success. Mapping's constructor marks itself invalid on any other value, and its
    // destructor calls DeAllocateData whenever a back end exists.
    virtual int AllocateData() = 0;
    virtual int DeAllocateData() = 0;
    virtual int SetSamplerTexture(unsigned char i, const TextureImpl& texture) = 0;
    virtual int SetSamplerWrapping(unsigned char i, const SamplerWrapping& w) = 0;
    virtual int SetSamplerFiltering(unsigned char i, const SamplerFiltering& f) = 0;
    virtual int SetColorCombination(unsigned char i, const SamplerColorCombination& c) = 0;
    virtual int SetAlphaCombination(unsigned char i, const SamplerAlphaCombination& a) = 0;

    static MappingImpl* Create(Mapping& mapping);

protected:
    Mapping& mapping_;
    Renderer& renderer_;
};

class Mapping : public Object {
public:
    // Sizes every per-sampler array below; a count above it makes the Mapping invalid.
    enum { kMaxSamplers = 7 };

    static Mapping* Create(Renderer& renderer, unsigned char count);
    Mapping(Renderer& renderer, unsigned char count);
    // Makes a mapping with no samplers and no back end, so GetImpl returns null for it.
    explicit Mapping(Renderer& renderer);
    ~Mapping() override;

    int SetSamplerTexture(unsigned char i, const Texture& texture);
    int SetSamplerWrapping(unsigned char i, const SamplerWrapping& w);
    int SetSamplerFiltering(unsigned char i, const SamplerFiltering& f);
    int SetColorCombination(unsigned char i, const SamplerColorCombination& c);
    int SetAlphaCombination(unsigned char i, const SamplerAlphaCombination& a);

    Renderer& GetRenderer() const { return renderer_; }
    MappingImpl* GetImpl() const { return impl_; }
    unsigned char GetSamplerCount() const { return count_; }
    // Null for an index at or past the count, and for a sampler that no texture was set on.
    const Texture* GetSamplerTexture(unsigned char i) const {
        return i < count_ ? texture_[i] : nullptr;
    }
    // These four getters do not check the index, so it must be below kMaxSamplers. Between the
    // count and 7 they return defaults that were never sent to the back end.
    const SamplerWrapping& GetSamplerWrapping(unsigned char i) const { return wrapping_[i]; }
    const SamplerFiltering& GetSamplerFiltering(unsigned char i) const { return filtering_[i]; }
    const SamplerColorCombination& GetColorCombination(unsigned char i) const { return color_[i]; }
    const SamplerAlphaCombination& GetAlphaCombination(unsigned char i) const { return alpha_[i]; }

private:
    Renderer& renderer_;
    // Owned: deleted in the destructor after DeAllocateData. Null for the renderer-only
    // constructor and when the count is too large.
    MappingImpl* impl_ = nullptr;
    unsigned char count_ = 0;
    SamplerWrapping wrapping_[kMaxSamplers];
    SamplerFiltering filtering_[kMaxSamplers];
    SamplerColorCombination color_[kMaxSamplers];
    SamplerAlphaCombination alpha_[kMaxSamplers];
    // Pointers only, all null until SetSamplerTexture stores one.
    const Texture* texture_[kMaxSamplers] = {};
};

} // namespace GPU
