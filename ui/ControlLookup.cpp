#include "ui/ControlLookup.h"

#include "controller/Channel.h"
#include "engine/ControlAccess.h"

Channel* ControlLookup::FindMapping(const char* name) {
    return dynamic_cast<Channel*>(EngineControls::FindMapping(name));
}

float ControlLookup::MappingValue(const char* name, float absent) {
    I_ControlChannel* channel = EngineControls::FindMapping(name);
    return channel ? channel->GetValue() : absent;
}
