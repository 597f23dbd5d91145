#include "controller/Channel.h"

void Channel::SetValue(float value, bool mark) {
    if (value != value_) {
        value_ = value;
        if (mark) {
            SetChanged();
        }
    }
}
