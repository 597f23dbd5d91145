/*
 * Implements shaders over a back-end ShaderImpl, and programs that combine a vertex shader, a
 * pixel shader or both. A shader keeps up to kMaxParameters cloned parameters, sent to the GPU on
 * each Bind, and a load count so the back end loads it once however many programs use it. Programs
 * load their shaders when built, unload them when destroyed, and bind and unbind them around their
 * own back-end hooks. The rating functions turn shader version strings into levels.
 */
#include "gpu/Shader.h"

#include "gpu/Renderer.h"

namespace GPU {

Shader::Shader(Renderer& renderer, const std::string& source)
    : Object("Shader"), source_(source), renderer_(renderer) {
    countAs(kObjectShader);
}

Shader::~Shader() {
    if (loadCount_ > 0 && impl_) {
        Unload();
    }
    delete impl_;
    // The table owns the clones made by SetParameter, so they are deleted here.
    for (int i = 0; i < count_; ++i) {
        delete table_[i];
    }
}

int Shader::compile(const std::string& source) {
    return impl_ ? impl_->Compile(source) : kErrAPI;
}

int Shader::SetParameter(ShaderParameter& p) {
    if (!impl_ || invalid_ || !impl_->DoesConstantExist(&p)) {
        return kErrNoParameter;
    }
    // Parameters are matched by name: a known name replaces its clone in the same slot, so the
    // stored value is always the latest, and the caller's object itself is never kept.
    for (int i = 0; i < count_; ++i) {
        if (table_[i]->GetName() == p.GetName()) {
            delete table_[i];
            table_[i] = p.Clone();
            return 0;
        }
    }
    // The table is fixed; an eleventh distinct name is refused rather than
    // written past its end.
    if (count_ >= kMaxParameters) {
        return kErrNoParameter;
    }
    table_[count_++] = p.Clone();
    return 0;
}

int Shader::Bind() {
    if (!impl_ || invalid_) {
        return kErrAPI;
    }
    int result = impl_->Bind();
    if (result != 0) {
        return result;
    }
    // All stored parameters are sent after the back end binds, in table order.
    return impl_->BindConstants(count_, table_);
}

int Shader::Unbind() {
    return impl_ ? impl_->Unbind() : kErrAPI;
}

int Shader::Load() {
    int result = 0;
    // Only the first Load reaches the back end; later ones just count, and the count stops at 255.
    if (loadCount_ == 0) {
        result = impl_ ? impl_->Load() : kErrAPI;
    }
    if (loadCount_ < 255) {
        ++loadCount_;
    }
    return result;
}

int Shader::Unload() {
    if (loadCount_ == 0) {
        return kErrNotLoaded;
    }
    // The back end unloads only when the count returns to zero; an Unload with nothing loaded
    // gives kErrNotLoaded.
    --loadCount_;
    if (loadCount_ == 0) {
        return impl_ ? impl_->Unload() : 0;
    }
    return 0;
}

std::string Shader::GetCompilationResultString() {
    return impl_ ? impl_->GetCompilationErrorString() : std::string();
}

ShaderProgram::ShaderProgram(PixelShader& pixel) : Object("ShaderProgram") {
    countAs(kObjectProgram);
    // The renderer is taken before any check, so an invalid program still reports its shader's
    // renderer.
    renderer_ = &pixel.GetRenderer();
    if (pixel.IsInvalid()) {
        setInvalid(kErrPixelInvalid);
        return;
    }
    pixel_ = &pixel;
    int result = pixel.Load();
    if (result != 0) {
        // Unlike the other constructors, the pixel shader's own load error becomes the program's
        // error code.
        setInvalid(result);
    }
}

ShaderProgram::ShaderProgram(VertexShader& vertex) : Object("ShaderProgram") {
    countAs(kObjectProgram);
    renderer_ = &vertex.GetRenderer();
    if (vertex.IsInvalid()) {
        setInvalid(kErrConstruction);
        return;
    }
    vertex_ = &vertex;
    if (vertex.Load() != 0) {
        setInvalid(kErrConstruction);
    }
}

ShaderProgram::ShaderProgram(VertexShader& vertex, PixelShader& pixel) : Object("ShaderProgram") {
    countAs(kObjectProgram);
    renderer_ = &vertex.GetRenderer();
    if (vertex.IsInvalid()) {
        setInvalid(kErrConstruction);
        return;
    }
    // vertex_ is set before loading, so if the pixel shader is refused afterwards the destructor
    // still unloads the vertex shader.
    vertex_ = &vertex;
    if (vertex.Load() != 0) {
        setInvalid(kErrConstruction);
        return;
    }
    if (pixel.IsInvalid() || &pixel.GetRenderer() != &vertex.GetRenderer()) {
        setInvalid(kErrConstruction);
        return;
    }
    pixel_ = &pixel;
    if (pixel.Load() != 0) {
        setInvalid(kErrConstruction);
    }
}

ShaderProgram::~ShaderProgram() {
    // Only shaders this program actually loaded are unloaded.
    if (vertex_ && vertex_->GetLoadCount() > 0) {
        if (vertex_->Unload() != 0) {
            return;
        }
    }
    if (pixel_ && pixel_->GetLoadCount() > 0) {
        pixel_->Unload();
    }
}

int ShaderProgram::Bind() {
    // Order: back-end program, then vertex shader, then pixel shader, stopping at the first
    // failure.
    int result = BindSpecific();
    if (result != 0) {
        return result;
    }
    if (vertex_) {
        result = vertex_->Bind();
        if (result != 0) {
            return result;
        }
    }
    if (pixel_) {
        result = pixel_->Bind();
    }
    return result;
}

int ShaderProgram::Unbind() {
    // Every part is unbound even after a failure; the first shader error wins over the back end's.
    int first = 0;
    if (vertex_) {
        first = vertex_->Unbind();
    }
    if (pixel_) {
        int r = pixel_->Unbind();
        if (first == 0) {
            first = r;
        }
    }
    int r = UnbindSpecific();
    return first != 0 ? first : r;
}

int ShaderProgram::load() {
    if (vertex_ && vertex_->IsInvalid()) {
        return kErrVertexInvalid;
    }
    if (pixel_ && pixel_->IsInvalid()) {
        return kErrPixelInvalid;
    }
    // All checks run before anything loads, and the pixel shader loads only if the vertex shader
    // did.
    if (vertex_ && pixel_ && &vertex_->GetRenderer() != &pixel_->GetRenderer()) {
        return kErrOtherRenderer;
    }
    int result = 0;
    if (vertex_) {
        result = vertex_->Load();
    }
    if (result == 0 && pixel_) {
        result = pixel_->Load();
    }
    return result;
}

int ShaderProgram::unload() {
    int result = 0;
    // Both shaders are unloaded regardless, and the first error is returned.
    if (vertex_) {
        result = vertex_->Unload();
    }
    if (pixel_) {
        int r = pixel_->Unload();
        if (result == 0) {
            result = r;
        }
    }
    return result;
}

// The level rules of the GPU level service, kept here so that rating a
// profile needs nothing above this layer. Versions are "M.m" strings.
GPULevel ShaderFactory::RatePixelVersion(const std::string& v) {
    // Anything but three characters rates -1. The minor digit is compared as a character: "1.1"
    // gives 0, "1.3" 1, "2.0" 2, "2.x" 3, "3.0" 4, an unknown major 0.
    if (v.size() != 3) {
        return -1;
    }
    switch (v[0]) {
    case '1':
        return v[2] > '2' ? 1 : 0;
    case '2':
        return v[2] == 'x' ? 3 : 2;
    case '3':
        return 4;
    default:
        return 0;
    }
}

GPULevel ShaderFactory::RateVertexVersion(const std::string& v) {
    if (v.size() != 3) {
        return -1;
    }
    switch (v[0]) {
    case '1':
        // "1.0" gives 0 and "1.1" 1; any 2.x gives 2, any 3.x 4, an unknown major 0.
        return v[2] > '0' ? 1 : 0;
    case '2':
        return 2;
    case '3':
        return 4;
    default:
        return 0;
    }
}

} // namespace GPU
