/*
 * Each setter checks the sampler index (and, for textures, the renderer), keeps its own copy of
 * the setting and forwards it to the back-end MappingImpl, returning the back end's code. The
 * counted constructor creates that back end, allocates its data and sends it the default of each
 * sampler in use, so both sides start alike. The renderer-only constructor leaves the count at
 * zero with no back end, so every setter returns kErrSamplerIndex before reaching one.
 */
#include "gpu/Mapping.h"

#include "gpu/Renderer.h"
#include "gpu/Texture.h"

namespace GPU {

Mapping* Mapping::Create(Renderer& renderer, unsigned char count) {
    return new Mapping(renderer, count);
}

Mapping::Mapping(Renderer& renderer, unsigned char count) : Object("Mapping"), renderer_(renderer) {
    // Above kMaxSamplers (7) the object is invalid with no back end, so the destructor has nothing
    // to release.
    if (count > kMaxSamplers) {
        setInvalid(kErrConstruction);
        return;
    }
    count_ = count;
    impl_ = MappingImpl::Create(*this);
    if (impl_->AllocateData() != 0) {
        setInvalid(kErrConstruction);
        return;
    }
    for (unsigned char i = 0; i < count_; ++i) {
        impl_->SetSamplerWrapping(i, wrapping_[i]);
        impl_->SetSamplerFiltering(i, filtering_[i]);
        impl_->SetColorCombination(i, color_[i]);
        impl_->SetAlphaCombination(i, alpha_[i]);
    }
}

Mapping::Mapping(Renderer& renderer) : Object("Mapping"), renderer_(renderer) {}

Mapping::~Mapping() {
    if (impl_) {
        impl_->DeAllocateData();
        delete impl_;
    }
}

int Mapping::SetSamplerTexture(unsigned char i, const Texture& texture) {
    if (i >= count_) {
        return kErrSamplerIndex;
    }
    // A texture of another renderer (or a broken one) would be bound by name
    // in a context that may not know it.
    if (!renderer_.SharesObjectsWith(texture.GetRenderer())) {
        return kErrOtherRenderer;
    }
    // The pointer is stored before the back end is called, so GetSamplerTexture returns it even if
    // that call fails. The mapping keeps only the pointer and never deletes the texture.
    texture_[i] = &texture;
    return impl_->SetSamplerTexture(i, *texture.GetImpl());
}

int Mapping::SetSamplerWrapping(unsigned char i, const SamplerWrapping& w) {
    if (i >= count_) {
        return kErrSamplerIndex;
    }
    // The copy is stored first, so the getter reports the requested value even when the back end
    // returns an error.
    wrapping_[i] = w;
    return impl_->SetSamplerWrapping(i, w);
}

int Mapping::SetSamplerFiltering(unsigned char i, const SamplerFiltering& f) {
    if (i >= count_) {
        return kErrSamplerIndex;
    }
    filtering_[i] = f;
    return impl_->SetSamplerFiltering(i, f);
}

int Mapping::SetColorCombination(unsigned char i, const SamplerColorCombination& c) {
    if (i >= count_) {
        return kErrSamplerIndex;
    }
    color_[i] = c;
    return impl_->SetColorCombination(i, c);
}

int Mapping::SetAlphaCombination(unsigned char i, const SamplerAlphaCombination& a) {
    if (i >= count_) {
        return kErrSamplerIndex;
    }
    alpha_[i] = a;
    return impl_->SetAlphaCombination(i, a);
}

} // namespace GPU
