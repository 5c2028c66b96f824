#include "core/Entity.h"

#include <new>

CEntity::~CEntity() = default;

bool CEntity::SetData(uint32_t size)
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
