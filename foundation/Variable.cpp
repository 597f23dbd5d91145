/*
 * Holds a named value of one of four kinds (int, float, bool, or an index into a list of strings)
 * in a single atomic 32-bit word. Each setter converts its argument to the variable's fixed kind,
 * stores it, and then calls onChange. Each getter converts the stored word back to the type asked
 * for. VariableContainer finds the first variable in its list whose id or name matches.
 */
#include "foundation/Variable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Variable::Variable(const char* name, int id, float value)
    : name_(name), id_(id), kind_(kFloat), strings_(nullptr), count_(0), text_{} {
    storeF(value);
}

Variable::Variable(const char* name, int id, int value)
    : name_(name), id_(id), kind_(kInt), strings_(nullptr), count_(0), text_{} {
    storeI(value);
}

Variable::Variable(const char* name, int id, bool value)
    : name_(name), id_(id), kind_(kBool), strings_(nullptr), count_(0), text_{} {
    storeI(value ? 1 : 0);
}

// Only the pointer to the caller's string array is kept, and SetString and GetString read it
// later, so the array must outlive the variable; the index is stored unchecked.
Variable::Variable(const char* name, int id, const char** strings, int count, int index)
    : name_(name), id_(id), kind_(kList), strings_(strings), count_(count), text_{} {
    storeI(index);
}

void Variable::SetFloat(float value) {
    switch (kind_) {
    case kInt:
    case kList:
        // The float is truncated toward zero: 2.7 stores 2 and -2.7 stores -2.
        storeI(static_cast<int>(value));
        break;
    case kFloat:
        storeF(value);
        break;
    case kBool:
        // Any nonzero value, such as -0.5, stores 1.
        storeI((value != 0.0f) ? 1 : 0);
        break;
    }
    onChange();
}

void Variable::SetInt(int value) {
    switch (kind_) {
    case kInt:
    case kList:
        storeI(value);
        break;
    case kFloat:
        storeF(static_cast<float>(value));
        break;
    case kBool:
        storeI((value != 0) ? 1 : 0);
        break;
    }
    onChange();
}

void Variable::SetBool(bool value) {
    switch (kind_) {
    case kInt:
    case kList:
        storeI(value ? 1 : 0);
        break;
    case kFloat:
        storeF(value ? 1.0f : 0.0f);
        break;
    case kBool:
        storeI((value) ? 1 : 0);
        break;
    }
    onChange();
}

void Variable::SetString(const char* text) {
    switch (kind_) {
    case kInt:
        // atoi gives 0 for text with no leading number ("abc") and stops at the first non-digit
        // ("12x" gives 12).
        storeI(atoi(text));
        break;
    case kFloat:
        storeF(static_cast<float>(atof(text)));
        break;
    case kBool:
        // Only the exact text "false" stores 0; "0", "no" or an empty string all store 1.
        storeI((strcmp(text, "false") != 0) ? 1 : 0);
        break;
    case kList:
        // The first matching entry wins when names repeat; with no match the index stays as it
        // was, yet onChange still runs.
        for (int i = 0; i < count_; ++i) {
            if (strings_[i] && strcmp(strings_[i], text) == 0) {
                storeI(i);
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
        return loadF();
    case kBool:
        return (loadI() != 0) ? 1.0f : 0.0f;
    default:
        return static_cast<float>(loadI());
    }
}

int Variable::GetInt() const {
    switch (kind_) {
    case kFloat:
        return static_cast<int>(loadF());
    case kBool:
        return (loadI() != 0) ? 1 : 0;
    default:
        return loadI();
    }
}

bool Variable::GetBool() const {
    switch (kind_) {
    case kFloat:
        return loadF() != 0.0f;
    case kBool:
        return (loadI() != 0);
    default:
        return loadI() != 0;
    }
}

const char* Variable::GetString() {
    switch (kind_) {
    case kInt:
        // text_ is rewritten by every call, and "%f" always prints six decimals, so 1.5 becomes
        // "1.500000".
        snprintf(text_, sizeof text_, "%d", loadI());
        return text_;
    case kFloat:
        snprintf(text_, sizeof text_, "%f", static_cast<double>(loadF()));
        return text_;
    case kBool:
        return (loadI() != 0) ? "true" : "false";
    default:
        // An index outside the list (set through SetInt) names nothing.
        if (loadI() >= 0 && loadI() < count_ && strings_[loadI()]) {
            return strings_[loadI()];
        }
        return "";
    }
}

Variable* VariableContainer::FindVariable(int id) {
    // Returns the first match in iteration order, or null when none matches.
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
        // A null name, whether stored or asked for, never matches.
        if (n && name && strcmp(n, name) == 0) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}
