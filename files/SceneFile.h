#pragma once

// Scene files on top of the chunk container: the import of a scene (.vln) or compiled (.bwf) file into the
// four scene lists, optionally with the tree chunks of a compiled file, and the export of scene lists and a
// tree in the compiled layout. Both directions share one byte layout per chunk.
//
// A scene file is outside input: every count and size is checked against the bytes its chunk has left
// before anything is allocated for it, so a malformed file ends the load with a CChunkFileError (code and
// reason) and never with a wild read or an allocation the file cannot justify.

#include "contracts/SceneLists.h"
#include "files/ChunkFile.h"
#include "files/SceneFileTree.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBSPTree;
class CMesh;
class CTexture;
struct CMaterial;
class CEntity;

inline constexpr uint16_t SCENE_CHUNK_GROUP = 0x10;
inline constexpr uint16_t SCENE_CHUNK_MESH = 0x20;
inline constexpr uint16_t SCENE_CHUNK_POLYGONS = 0x30;
inline constexpr uint16_t SCENE_CHUNK_IGNORED = 0x40;
inline constexpr uint16_t SCENE_CHUNK_VERTICES = 0x50;
inline constexpr uint16_t SCENE_CHUNK_ENTITY = 0x80;
inline constexpr uint16_t SCENE_CHUNK_MATERIALS = 0x90;
inline constexpr uint16_t SCENE_CHUNK_TEXTURES = 0xA0;

// Sizes of the records the export writes (and tests check).
inline constexpr size_t SCENE_POLYGON_RECORD_MIN = 23; // flags 0x89: no index written
inline constexpr size_t SCENE_POLYGON_RECORD_MAX = 29; // flags 0xF9: all three indices written

// Passed from a parent chunk's handler to the walk of its children.
struct SceneHandlerContext
{
    uint16_t ParentId = 0;
    CMesh* Mesh = nullptr;
};

// What an export writes: views of objects owned elsewhere. Null entries are skipped; meshes without
// polygons are left out.
struct SceneView
{
    std::vector<const CMesh*> Meshes;
    std::vector<const CTexture*> Textures;
    std::vector<const CMaterial*> Materials;
    std::vector<const CEntity*> Entities;

    // Every object of the lists, in list order.
    static SceneView Of(const SceneLists& scene);
};

class CSceneFile : public CChunkFile
{
public:
    // The lists built by a load, owned by the file until taken; a failed load leaves what was built so far.
    std::vector<std::unique_ptr<CMesh>> Meshes;
    std::vector<std::unique_ptr<CTexture>> Textures;
    std::vector<std::unique_ptr<CMaterial>> Materials;
    std::vector<std::unique_ptr<CEntity>> Entities;

    CSceneFile();
    ~CSceneFile() override;

    // Reads the scene file at path into the lists (appending in file order). When tree is given, the tree
    // chunks of a compiled file are decoded into it as well (each chunk found replaces its part); otherwise
    // they are skipped. Throws CChunkFileError on any error (std::bad_alloc can also pass through); the file
    // is closed either way.
    void Load(const std::string& path, CompiledTree* tree = nullptr);
    // The same decode over a memory buffer (tests, fuzzing).
    void LoadFromMemory(const uint8_t* data, size_t size, CompiledTree* tree = nullptr);

    // Writes the scene and, when tree is not null, its tree chunks to path (a temporary file renamed into
    // place). Throws CChunkFileError; on failure nothing is published and an existing file is untouched.
    void Save(const std::string& path, const SceneView& scene, const CBSPTree* tree);
    // The same over any output stream.
    void Save(std::unique_ptr<CChunkStream> stream, const SceneView& scene, const CBSPTree* tree);

    // Moves the four lists out (the file's lists are left empty).
    SceneLists TakeScene();

    // Payload operations: a string with a 1- or 2-byte length (0 gives an empty string); a block of one
    // byte, a u16 length and that many bytes, skipped; a string written with its length (cut to what the
    // width can express).
    std::string ReadString(int width);
    void SkipBlock();
    void WriteString(int width, const std::string& text);

private:
    void RegisterSceneHandlers(CompiledTree* tree);
    void Walk(CompiledTree* tree);
    void WriteScene(const SceneView& scene, const CBSPTree* tree);
    void WriteTextures(const SceneView& scene);
    void WriteMaterials(const SceneView& scene);
    void WriteMesh(const CMesh& mesh);
    uint64_t WritePolygonRecords(const CMesh& mesh);
    void WriteVertexRecords(const CMesh& mesh, uint64_t totalVertices);
    void WriteEntity(const CEntity& entity);
    void WriteTree(const CBSPTree& tree);
    void WriteTreeLeaves(const CBSPTree& tree);
    void WriteTreePortals(const CBSPTree& tree);
    // The body both loads and both saves share; open() opens the file or stream. On any exception the
    // file is abandoned (and the tree target dropped) before it propagates.
    template <typename OpenFn> void LoadWith(OpenFn&& open, CompiledTree* tree);
    template <typename OpenFn> void SaveWith(OpenFn&& open, const SceneView& scene, const CBSPTree* tree);

    static void OnGroup(void* user, const ChunkHeader& header, void* context);
    static void OnMesh(void* user, const ChunkHeader& header, void* context);
    static void OnPolygons(void* user, const ChunkHeader& header, void* context);
    static void OnIgnored(void* user, const ChunkHeader& header, void* context);
    static void OnVertices(void* user, const ChunkHeader& header, void* context);
    static void OnEntity(void* user, const ChunkHeader& header, void* context);
    static void OnMaterials(void* user, const ChunkHeader& header, void* context);
    static void OnTextures(void* user, const ChunkHeader& header, void* context);
    static void OnTreeChunk(void* user, const ChunkHeader& header, void* context);

    void ReadMesh(CMesh& mesh, uint32_t& flags);
    void ReadPolygons(CMesh& mesh);
    void ReadVertices(CMesh& mesh);
    void ReadTreeChunk(uint16_t id);

    CompiledTree* m_Tree = nullptr;
    std::vector<uint8_t> m_Scratch; // one vertex block, read or written at once
};

// Outcome of a load or save for callers that report rather than catch: Code 0 on success, otherwise the
// error code and a sentence saying what was wrong.
struct SceneFileResult
{
    uint32_t Code = 0;
    std::string Reason;
    bool Ok() const { return Code == 0; }
};

// Loads the scene file at path into scene, replacing its contents. On failure scene is left empty and
// everything loaded so far is released. tree, when given, receives the tree chunks of a compiled file.
// Never throws: running out of memory, even while describing a failure, is a code (the reason may then be
// empty).
SceneFileResult ImportSceneFile(const std::string& path, SceneLists& scene,
                                CompiledTree* tree = nullptr) noexcept;
// Sets result.Reason, leaving it empty when the text cannot be copied.
void SetSceneFileReason(SceneFileResult& result, const std::string& reason) noexcept;
