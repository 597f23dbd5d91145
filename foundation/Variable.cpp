#include "foundation/Variable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Variable::Variable(const char* name, int id, float value)
    : name_(name), id_(id), kind_(kFloat), strings_(nullptr), count_(0), text_{} {
    value_.f = value;
}

Variable::Variable(const char* name, int id, int value)
    : name_(name), id_(id), kind_(kInt), strings_(nullptr), count_(0), text_{} {
    value_.i = value;
}

Variable::Variable(const char* name, int id, bool value)
    : name_(name), id_(id), kind_(kBool), strings_(nullptr), count_(0), text_{} {
    value_.i = 0;
    value_.b = value;
}

Variable::Variable(const char* name, int id, const char** strings, int count, int index)
    : name_(name), id_(id), kind_(kList), strings_(strings), count_(count), text_{} {
    value_.i = index;
}

void Variable::SetFloat(float value) {
    switch (kind_) {
    case kInt:
    case kList:
        value_.i = static_cast<int>(value);
        break;
    case kFloat:
        value_.f = value;
        break;
    case kBool:
        value_.b = value != 0.0f;
        break;
    }
    onChange();
}

void Variable::SetInt(int value) {
    switch (kind_) {
    case kInt:
    case kList:
        value_.i = value;
        break;
    case kFloat:
        value_.f = static_cast<float>(value);
        break;
    case kBool:
        value_.b = value != 0;
        break;
    }
    onChange();
}

void Variable::SetBool(bool value) {
    switch (kind_) {
    case kInt:
    case kList:
        value_.i = value ? 1 : 0;
        break;
    case kFloat:
        value_.f = value ? 1.0f : 0.0f;
        break;
    case kBool:
        value_.b = value;
        break;
    }
    onChange();
}

void Variable::SetString(const char* text) {
    switch (kind_) {
    case kInt:
        value_.i = atoi(text);
        break;
    case kFloat:
        value_.f = static_cast<float>(atof(text));
        break;
    case kBool:
        value_.b = strcmp(text, "false") != 0;
        break;
    case kList:
        for (int i = 0; i < count_; ++i) {
            if (strings_[i] && strcmp(strings_[i], text) == 0) {
                value_.i = i;
                break;
            }
        }
        break;
    }
    onChange();
}

float Variable::GetFloat() const {
    switch (kind_) {
    case kFloat:
        return value_.f;
    case kBool:
        return value_.b ? 1.0f : 0.0f;
    default:
        return static_cast<float>(value_.i);
    }
}

int Variable::GetInt() const {
    switch (kind_) {
    case kFloat:
        return static_cast<int>(value_.f);
    case kBool:
        return value_.b ? 1 : 0;
    default:
        return value_.i;
    }
}

bool Variable::GetBool() const {
    switch (kind_) {
    case kFloat:
        return value_.f != 0.0f;
    case kBool:
        return value_.b;
    default:
        return value_.i != 0;
    }
}

const char* Variable::GetString() {
    switch (kind_) {
    case kInt:
        snprintf(text_, sizeof text_, "%d", value_.i);
        return text_;
    case kFloat:
        snprintf(text_, sizeof text_, "%f", static_cast<double>(value_.f));
        return text_;
    case kBool:
        return value_.b ? "true" : "false";
    default:
        // An index outside the list (set through SetInt) names nothing.
        if (value_.i >= 0 && value_.i < count_ && strings_[value_.i]) {
            return strings_[value_.i];
        }
        return "";
    }
}

Variable* VariableContainer::FindVariable(int id) {
    IteratorPtr<Variable> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->GetID() == id) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}

Variable* VariableContainer::FindVariable(const char* name) {
    IteratorPtr<Variable> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        const char* n = it->CurrentItem()->GetName();
        if (n && name && strcmp(n, name) == 0) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}
