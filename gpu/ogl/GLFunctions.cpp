/*
 * Fills the shared table of OpenGL entry points by asking the caller's resolver for each one in
 * the list macro, tracing every name it cannot find.
 */
#include "gpu/ogl/GLFunctions.h"

#include "foundation/Platform.h"

namespace GPU {

GLFunctions gl;

bool LoadGLFunctions(GLProcResolver resolver) {
    // After a full load, later calls return at once. After a failed load, loaded stays false, so
    // the next call resolves every entry again.
    if (gl.loaded) {
        return true;
    }
    bool ok = true;
#define LUMIVO_GL_RESOLVE(type, name)                                                              \
    gl.name = reinterpret_cast<type>(resolver("gl" #name));                                        \
    if (!gl.name) {                                                                                \
        Trace::Dump("missing OpenGL entry gl%s", #name);                                           \
        ok = false;                                                                                \
    }
    // Each entry is looked up as gl plus its name. For example, BlendEquation is looked up as
    // glBlendEquation.
    LUMIVO_GL_FUNCTIONS(LUMIVO_GL_RESOLVE)
#undef LUMIVO_GL_RESOLVE
    gl.loaded = ok;
    return ok;
}

} // namespace GPU
