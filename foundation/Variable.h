// Named, typed values (control variables of the control room and others).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "foundation/Containers.h"

class Variable {
public:
    enum Kind { kInt = 0, kFloat = 1, kBool = 2, kList = 3 };

    Variable(const char* name, int id, float value);
    Variable(const char* name, int id, int value);
    Variable(const char* name, int id, bool value);
    Variable(const char* name, int id, const char** strings, int count, int index);
    virtual ~Variable() = default;

    void SetFloat(float value);
    void SetInt(int value);
    void SetBool(bool value);
    void SetString(const char* text);

    float GetFloat() const;
    int GetInt() const;
    bool GetBool() const;
    // Valid until the next call on this variable.
    const char* GetString();

    int GetType() const { return kind_; }
    int GetID() const { return id_; }
    const char* GetName() const { return name_; }

protected:
    // Called at the end of every setter.
    virtual void onChange() {}

private:
    const char* name_;
    int id_;
    int kind_;
    // The value as one word: the window thread sets control variables while
    // the engine thread reads them every frame, without a lock. A bool is
    // kept as the int 0 or 1.
    std::atomic<uint32_t> value_{0};
    int loadI() const { return static_cast<int>(value_.load(std::memory_order_relaxed)); }
    float loadF() const {
        const uint32_t bits = value_.load(std::memory_order_relaxed);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    void storeI(int v) { value_.store(static_cast<uint32_t>(v), std::memory_order_relaxed); }
    void storeF(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        value_.store(bits, std::memory_order_relaxed);
    }
    const char** strings_;
    int count_;
    char text_[40];
};

class VariableContainer : public T_SimpleList<Variable> {
public:
    VariableContainer() : T_SimpleList<Variable>(true) {}
    Variable* FindVariable(int id);
    Variable* FindVariable(const char* name);
};
