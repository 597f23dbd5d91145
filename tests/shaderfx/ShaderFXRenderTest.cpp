#include "tests/shaderfx/ShaderFXTestSupport.h"
