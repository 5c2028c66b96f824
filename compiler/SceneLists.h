#pragma once

#include <memory>
#include <vector>

class CMesh;
class CTexture;
class CMaterial;
class CEntity;

// The four scene lists, each owning its objects in file order. A mesh entry may be null once a
// stage has consumed it; every user skips null entries. The other lists never hold null.
// The element types must be complete where a SceneLists is destroyed.
struct SceneLists
{
    std::vector<std::unique_ptr<CMesh>> Meshes;
    std::vector<std::unique_ptr<CTexture>> Textures;
    std::vector<std::unique_ptr<CMaterial>> Materials;
    std::vector<std::unique_ptr<CEntity>> Entities;
};
