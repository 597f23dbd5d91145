// Lazily created singletons, destroyed together at exit in creation order,
// and the one-slot holders of abstract platform services.
#pragma once

#include "foundation/Containers.h"

class SingletonRegistry : public T_SimpleList<I_AutoFree> {
public:
    SingletonRegistry() : T_SimpleList<I_AutoFree>(true) {}
    // Empties head to tail: first created, first destroyed.
    ~SingletonRegistry() override { Empty(false); }

    static SingletonRegistry& Get();
};

template <class T> class T_Singleton : public I_AutoFree {
public:
    static T* Instance() {
        if (!instance_) {
            instance_ = new T();
        }
        return instance_;
    }
    static bool Exists() { return instance_ != nullptr; }

    // Deletes the current instance (the registry owns it); the next
    // Instance() call builds a fresh one.
    static void Reset() {
        if (instance_) {
            T* old = instance_;
            instance_ = nullptr;
            SingletonRegistry::Get().Remove(*old);
        }
    }

    static T* instance_;

protected:
    T_Singleton() { SingletonRegistry::Get().Insert(*this); }
    ~T_Singleton() override {
        // A singleton deleted by the registry at exit must not be handed out
        // again by a later destructor asking for it.
        if (instance_ && static_cast<T_Singleton<T>*>(instance_) == this) {
            instance_ = nullptr;
        }
    }
};

template <class T> T* T_Singleton<T>::instance_ = nullptr;

// An abstract platform service with one global slot. Boot code assigns the
// slot explicitly; construction neither fills nor clears it.
template <class T> class T_Installable : public I_AutoFree {
public:
    static T* instance_;
    static void Install(T* service) { instance_ = service; }
    static T* Get() { return instance_; }
};

template <class T> T* T_Installable<T>::instance_ = nullptr;
