// The channels of the control room's mappings, as the window's controls
// observe them. Null when there is no such mapping.
#pragma once

class Channel;

namespace ControlLookup {
Channel* FindMapping(const char* name);
// The mapping's value, or `absent` without one.
float MappingValue(const char* name, float absent);
} // namespace ControlLookup
