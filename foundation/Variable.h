// Named, typed values (control variables of the control room and others).
#pragma once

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
    union {
        int i;
        float f;
        bool b;
    } value_;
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
