// Named services and pluggable devices, identified by four-character codes.
#pragma once

#include "foundation/Containers.h"
#include "foundation/Singleton.h"

class Service {
public:
    Service(int fourCC, const char* name) : fourCC_(fourCC), name_(name) {}
    virtual ~Service() = default;
    int GetFourCC() const { return fourCC_; }
    const char* GetName() const { return name_; }

private:
    int fourCC_;
    const char* name_; // static text, not owned
};

class Device : public Service {
public:
    // Registers the device with the registry.
    Device(int fourCC, const char* name);
    ~Device() override;
    // Adds this device to every container registered under the code.
    void AddToContainer(int containerFourCC);
};

class DeviceContainer : public Service, public T_SimpleList<Device> {
public:
    DeviceContainer(int fourCC, const char* name, bool ownsDevices = false);
    ~DeviceContainer() override;
};

class DeviceRegistry : public T_Singleton<DeviceRegistry> {
public:
    void Register(Device& device) { devices_.Insert(device); }
    void Register(DeviceContainer& container) { containers_.Insert(container); }
    // Containers and devices leave the registry when they are destroyed, so
    // a later lookup never meets a dangling pointer.
    void Unregister(Device& device) { devices_.Remove(device); }
    void Unregister(DeviceContainer& container) { containers_.Remove(container); }

    // Inserts the device into each container with that code, in
    // registration order; no such container: nothing happens.
    void AddDeviceToContainer(int fourCC, Device& device);

    T_SimpleList<Device>& GetDevices() { return devices_; }
    T_SimpleList<DeviceContainer>& GetContainers() { return containers_; }

private:
    friend class T_Singleton<DeviceRegistry>;
    DeviceRegistry() = default;
    T_SimpleList<Device> devices_{false};
    T_SimpleList<DeviceContainer> containers_{false};
};
