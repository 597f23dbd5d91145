/*
 * Wraps the base effect fixture: the render-target pool opens on its renderer at kW by kH after
 * the base setup, and closes before the base teardown.
 */
#include "tests/shaderfx/ShaderFXTestSupport.h"

#include "engine/RenderGraph.h"

namespace sfxtest {

void ShaderFXGpuTest::SetUp() {
    EffectTest::SetUp();
    ASSERT_NE(renderer_, nullptr);
    RenderTargetPool::Instance()->Init(*renderer_, GPU::Vector2DI(kW, kH));
}

void ShaderFXGpuTest::TearDown() {
    RenderTargetPool::Instance()->Close();
    EffectTest::TearDown();
}

} // namespace sfxtest
