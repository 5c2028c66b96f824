/*
 * Replaces an entity's data bytes, losing the old ones even on failure.
 */
#include "core/Entity.h"

#include "core/ByteData.h"

CEntity::~CEntity() = default;

bool CEntity::SetData(uint32_t size)
{
    return ReplaceByteData(Data, size);
}
