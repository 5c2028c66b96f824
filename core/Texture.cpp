#include "core/Texture.h"

#include <new>

CTexture::~CTexture() = default;

bool CTexture::SetData(uint32_t size)
{
    std::vector<uint8_t>().swap(Data);
    try
    {
        Data.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}
