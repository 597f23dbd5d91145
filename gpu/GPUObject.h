// Base of every resource of the GPU layer, and the one table of its error
// codes. Constructors never throw for API failures: they mark the object
// invalid with a code and the creator tests the flag.
#pragma once

#include <atomic>
#include <string>

namespace GPU {

enum ErrorCode {
    kOK = 0,
    kErrConstruction = -2,    // context, buffer, texture, mapping, mesh or program failed
    kErrOtherRenderer = -11,  // the object belongs to another renderer
    kErrFormat = -20,         // colour format or bitmap layout not supported
    kErrRowBytes = -22,       // bitmap row length differs
    kErrBitmapSize = -23,     // bitmap width or height differs
    kErrSamplerIndex = -50,   // sampler index outside the mapping
    kErrScene = -60,          // scene protocol violated
    kErrNoParameter = -70,    // the shader has no parameter of that name
    kErrNotLoaded = -71,      // unload of a shader that is not loaded
    kErrNoProgram = -72,      // no shader program bound
    kErrVertexInvalid = -73,  // program load: vertex shader invalid
    kErrPixelInvalid = -74,   // program: pixel shader invalid
    kErrMeshInvalid = -80,    // mesh invalid
    kErrMappingInvalid = -81, // mapping invalid
    kErrProgramInvalid = -82, // shader program invalid
    kErrAPI = -100,           // the graphics API, the context layer or the shader back end failed
};

// What the live-object counts are kept by.
enum ObjectKind : int {
    kObjectTexture = 0,
    kObjectRenderTarget,
    kObjectShader,
    kObjectProgram,
    kObjectMesh,
    kObjectRenderer,
    kObjectOther, // mappings, transforms, shapes, services ...
    kObjectKindCount,
};

class Object {
public:
    explicit Object(const char* name) : name_(name) { live_[kind_]++; }
    virtual ~Object() { live_[kind_]--; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    bool IsInvalid() const { return invalid_; }
    int GetErrorCode() const { return error_; }
    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    // Objects alive now (any thread): leak checks compare these before an
    // engine run and after it.
    static long GetLiveCount(ObjectKind kind) { return live_[kind].load(); }
    static long GetLiveCount() {
        long total = 0;
        for (int k = 0; k < kObjectKindCount; ++k) {
            total += live_[k].load();
        }
        return total;
    }
    static const char* GetKindName(ObjectKind kind) {
        static const char* const names[kObjectKindCount] = {
            "textures", "render_targets", "shaders", "programs", "meshes", "renderers", "other"};
        return names[kind];
    }

protected:
    // A subclass's constructor says what it counts as.
    void countAs(ObjectKind kind) {
        live_[kind_]--;
        kind_ = kind;
        live_[kind_]++;
    }
    void setInvalid(int code) {
        invalid_ = true;
        error_ = code;
    }

    bool invalid_ = false;
    int error_ = 0;
    std::string name_;

private:
    ObjectKind kind_ = kObjectOther;
    static inline std::atomic<long> live_[kObjectKindCount] = {};
};

} // namespace GPU
