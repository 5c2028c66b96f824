#pragma once

#include "core/Entity.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Texture.h"

#include <memory>
#include <vector>

// The four scene lists, each owning its objects in file order. A mesh entry may be null once a
// stage has consumed it; every user skips null entries. The other lists never hold null.
struct SceneLists
{
    std::vector<std::unique_ptr<CMesh>> Meshes;
    std::vector<std::unique_ptr<CTexture>> Textures;
    std::vector<std::unique_ptr<CMaterial>> Materials;
    std::vector<std::unique_ptr<CEntity>> Entities;
};
