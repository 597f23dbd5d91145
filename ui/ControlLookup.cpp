/*
 * Looks a mapping's channel up in the control room only while a control room exists, and otherwise
 * answers null or the caller's fallback value.
 */
#include "ui/ControlLookup.h"

#include "controller/Channel.h"
#include "controller/ControlRoom.h"

Channel* ControlLookup::FindMapping(const char* name) {
    return ControlRoom::Exists() ? ControlRoom::Instance()->FindMapping(name) : nullptr;
}

float ControlLookup::MappingValue(const char* name, float absent) {
    Channel* channel = FindMapping(name);
    return channel ? channel->GetValue() : absent;
}
