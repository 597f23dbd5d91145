#include <cstdio>

#include "flashgate/FlashGate.h"

int main() {
    return flashgate::Run(flashgate::RealMediaCalls(), stderr);
}
