/*
 * Sizes a texture's embedded byte buffer through ReplaceByteData, whose result SetData returns
 * unchanged.
 */
#include "core/Texture.h"

#include "core/ByteData.h"

CTexture::~CTexture() = default;

bool CTexture::SetData(uint32_t size)
{
    return ReplaceByteData(Data, size);
}
