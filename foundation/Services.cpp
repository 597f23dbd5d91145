/*
 * Ties devices and containers to the registry for their whole lifetime: each constructor
 * registers, each destructor unregisters, and AddToContainer looks containers up by code.
 */
#include "foundation/Services.h"

Device::Device(int fourCC, const char* name) : Service(fourCC, name) {
    DeviceRegistry::Instance()->Register(*this);
}

Device::~Device() {
    // Checked with Exists(), since Instance() would build a new registry during exit teardown just
    // to unregister.
    if (DeviceRegistry::Exists()) {
        DeviceRegistry::Instance()->Unregister(*this);
    }
}

void Device::AddToContainer(int containerFourCC) {
    DeviceRegistry::Instance()->AddDeviceToContainer(containerFourCC, *this);
}

DeviceContainer::DeviceContainer(int fourCC, const char* name, bool ownsDevices)
    : Service(fourCC, name), T_SimpleList<Device>(ownsDevices) {
    DeviceRegistry::Instance()->Register(*this);
}

DeviceContainer::~DeviceContainer() {
    if (DeviceRegistry::Exists()) {
        DeviceRegistry::Instance()->Unregister(*this);
    }
    Empty();
}

void DeviceRegistry::AddDeviceToContainer(int fourCC, Device& device) {
    IteratorPtr<DeviceContainer> it(containers_.GetIterator());
    // Every container with the code receives the device, not just the first.
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->GetFourCC() == fourCC) {
            it->CurrentItem()->Insert(device);
        }
    }
}
