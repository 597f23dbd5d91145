/*
 * Linux implementation of the three blit targets BlitterService declares.
 */
#pragma once

#include "display/BlitterService.h"

class LinuxBlitterService : public BlitterService {
public:
    void Blit(VelBitmap& from, VelBitmap& to) override;
    void Blit(VelBitmap& from, wxWindow& to) override;
    void Blit(VelBitmap& from, wxImage& to) override;
};
