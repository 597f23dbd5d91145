/*
 * Allocates, adopts and frees the pixel storage of a bitmap. A bitmap either owns its buffer or
 * points at a caller's buffer. Owned buffers go through the installed memory manager when one
 * exists, and the C heap otherwise. The row stride is set to width times pixel size at
 * construction, and SetContent replaces every field at once.
 */
#include "sources/VelBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "foundation/Platform.h"

namespace {
void* allocate(int64_t size) {
    // Sizes above the int range are refused because the memory manager takes an int. A zero size
    // also gives null, so a 0-wide bitmap fails allocateSpace and CreateBitmap returns null.
    if (size <= 0 || size > std::numeric_limits<int>::max()) {
        return nullptr;
    }
    if (Memory* memory = Memory::instance_) {
        return memory->Malloc(static_cast<int>(size));
    }
    return malloc(static_cast<size_t>(size));
}

void release(void* block) {
    if (Memory* memory = Memory::instance_) {
        memory->Free(block);
    } else {
        free(block);
    }
}
} // namespace

int VelBitmap::PixelSize(int type) {
    switch (type) {
    case kVelBitmap8:
        return 1;
    case kVelBitmap16:
    case kVelBitmap16Alt:
        return 2;
    case kVelBitmap24:
    case kVelBitmap24Alt:
        return 3;
    case kVelBitmap32:
        return 4;
    default:
        return 0;
    }
}

VelBitmap::VelBitmap(int width, int height, VelBitmapType type)
    : width_(width), height_(height), rowBytes_(width * PixelSize(type)), type_(type) {}

VelBitmap::~VelBitmap() {
    freeSpace();
}

VelBitmap* VelBitmap::CreateBitmap(int width, int height, VelBitmapType type) {
    auto* bitmap = new VelBitmap(width, height, type);
    if (type != kVelBitmapNone && !bitmap->allocateSpace()) {
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

bool VelBitmap::allocateSpace() {
    freeSpace();
    if (width_ < 0 || height_ < 0) {
        return false;
    }
    // The product is taken in 64 bits, so 40000 rows of 160000 bytes reach the range check instead
    // of wrapping.
    data_ = static_cast<unsigned char*>(allocate(static_cast<int64_t>(height_) * rowBytes_));
    owns_ = true;
    return data_ != nullptr;
}

void VelBitmap::freeSpace() {
    // A borrowed buffer is only forgotten, never released.
    if (data_ && owns_) {
        release(data_);
    }
    data_ = nullptr;
}

void VelBitmap::SetContent(int width, int height, unsigned char* data, VelBitmapType type,
                           int rowBytes, bool owns) {
    freeSpace();
    width_ = width;
    height_ = height;
    data_ = data;
    type_ = type;
    rowBytes_ = rowBytes;
    owns_ = owns;
}
