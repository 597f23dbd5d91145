#include "tests/effects/EffectTestSupport.h"
