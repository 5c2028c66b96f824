// Import and export of the scene chunks. Every handler appends its object to its list before filling it,
// so that a failure part-way leaves everything reachable for the caller to release. Counts are checked
// with RequireRecords against the smallest record they could describe before any allocation, which bounds
// what a file can make us allocate by a small multiple of its size; reads themselves are clipped to the
// chunk's own data by the container.

#include "files/SceneFile.h"

#include "bsp/BSPTree.h"
#include "core/Entity.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Polygon.h"
#include "core/Texture.h"
#include "files/SceneCheck.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Mesh record flags.
constexpr uint32_t MESH_HAS_MATRIX = 0x01;
// When this is clear, OnMesh computes the box itself once the nested chunks have supplied the
// vertices.
constexpr uint32_t MESH_HAS_BOUNDS = 0x02;
constexpr uint32_t MESH_HAS_STYLE = 0x04;
// Brings a 16-bit length and that many bytes, which are skipped.
constexpr uint32_t MESH_HAS_EXTRA = 0x08;

// Polygon record flags.
constexpr uint32_t POLY_NORMAL = 0x01;
constexpr uint32_t POLY_RESERVED = 0x02;
// Brings the block SkipBlock passes over. It follows the surface flags in the record although its
// bit is the lower one.
constexpr uint32_t POLY_BLOCK = 0x04;
constexpr uint32_t POLY_SURFACE = 0x08;
constexpr uint32_t POLY_TEXTURE = 0x10;
constexpr uint32_t POLY_SECOND = 0x20;
constexpr uint32_t POLY_THIRD = 0x40;
constexpr uint32_t POLY_STYLE = 0x80;
constexpr uint32_t POLY_EXTRA = 0x100;
// Any one of these brings the channel count byte, so a polygon with style bytes and no index still
// carries it.
constexpr uint32_t POLY_CHANNELS = POLY_TEXTURE | POLY_SECOND | POLY_THIRD | POLY_STYLE;

// Vertex block flags.
constexpr uint32_t VERT_POSITION = 0x01;
constexpr uint32_t VERT_NORMAL = 0x04;
constexpr uint32_t VERT_SKIP_A = 0x08;
constexpr uint32_t VERT_SKIP_B = 0x10;
constexpr uint32_t VERT_SKIP_C = 0x20;
constexpr uint32_t VERT_TEXCOORDS = 0x40;
// Brings a channel count and one dimension byte per channel. Without it a block has one channel of
// two floats.
constexpr uint32_t VERT_CHANNELS = 0x80;

// Smallest records, for the checks before allocation.
constexpr uint64_t MIN_POLYGON_RECORD = 4;   // flags
constexpr uint64_t MIN_VERTEX_BLOCK = 7;     // reserved, count, flags
constexpr uint64_t MIN_TEXTURE_RECORD = 8;   // source, name length, attribute, data size
// 1 + 16 * 4 + 4 = 69 bytes, for a material with an empty name.
constexpr uint64_t MIN_MATERIAL_RECORD = 69; // name length, 16 reals, power
// 24 + 4 + 3 * 4 = 40 bytes. The third count is skipped on reading and written as 0.
constexpr uint64_t MIN_LEAF_RECORD = 40;     // bounds, offset, three counts
constexpr uint64_t MIN_PORTAL_RECORD = 14;   // three indices, vertex count

// The flags every written polygon has; WritePolygonRecords adds an index flag for each index that
// is not negative.
constexpr uint32_t EXPORT_POLY_FLAGS = POLY_NORMAL | POLY_SURFACE | POLY_STYLE;      // 0x89
// These fields make 12 + 12 + 8 = 32 bytes per vertex, the size WriteVertexRecords reserves.
constexpr uint32_t EXPORT_VERT_FLAGS = VERT_POSITION | VERT_NORMAL | VERT_TEXCOORDS; // 0x45
constexpr uint8_t EXPORT_VERT_RESERVED = 16;

// Builds the number from single bytes, so the result depends neither on the host's byte order nor
// on the alignment of the pointer. The caller must have four readable bytes there.
float LoadF32(const uint8_t* p)
{
    const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

Vector3 LoadVector(const uint8_t* p)
{
    return {LoadF32(p), LoadF32(p + 4), LoadF32(p + 8)};
}

// The inverse of LoadF32: 1.0f, with the bits 0x3F800000, is stored as 00 00 80 3F. Returns the
// position after the value so that calls can be chained.
uint8_t* StoreF32(uint8_t* p, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    p[0] = static_cast<uint8_t>(bits);
    p[1] = static_cast<uint8_t>(bits >> 8);
    p[2] = static_cast<uint8_t>(bits >> 16);
    p[3] = static_cast<uint8_t>(bits >> 24);
    return p + 4;
}

// Marked as not returning, so that callers may end a path with it and need no return value there.
[[noreturn]] void Throw(uint32_t code, const std::string& reason)
{
    throw CChunkFileError(code, reason);
}

// Makes the object and gives its ownership to the list in one step. The returned pointer stays
// valid while the list grows, since growth moves the owning pointers and not the objects.
template <typename T> T* Append(std::vector<std::unique_ptr<T>>& list)
{
    try
    {
        list.push_back(std::make_unique<T>());
    }
    catch (const std::bad_alloc&)
    {
        Throw(CHUNK_ERROR_MEMORY, "out of memory for a scene object");
    }
    return list.back().get();
}

// Reads 24 bytes, minimum before maximum, one statement per number so that the order of the reads
// is fixed. WriteBounds keeps the same order.
CBounds ReadBounds(CChunkFile& file)
{
    CBounds box;
    box.Min.x = file.ReadF32();
    box.Min.y = file.ReadF32();
    box.Min.z = file.ReadF32();
    box.Max.x = file.ReadF32();
    box.Max.y = file.ReadF32();
    box.Max.z = file.ReadF32();
    return box;
}

Vector3 ReadVector(CChunkFile& file)
{
    Vector3 v;
    v.x = file.ReadF32();
    v.y = file.ReadF32();
    v.z = file.ReadF32();
    return v;
}

void WriteVector(CChunkFile& file, const Vector3& v)
{
    file.WriteF32(v.x);
    file.WriteF32(v.y);
    file.WriteF32(v.z);
}

void WriteBounds(CChunkFile& file, const CBounds& box)
{
    WriteVector(file, box.Min);
    WriteVector(file, box.Max);
}

// The bytes of a run of records, little-endian as the container writes its numbers, collected so that the
// run goes to the file in one write instead of one per number.
class CRecords
{
public:
    // Borrows the caller's buffer and empties it, keeping its capacity for the next run. Two
    // collectors on the same buffer must not be in use at once: the second would wipe what the
    // first has gathered.
    explicit CRecords(std::vector<uint8_t>& bytes) : m_Bytes(bytes) { m_Bytes.clear(); }

    void U8(uint8_t value) { m_Bytes.push_back(value); }
    // Low byte first: 0x1234 becomes 34 12.
    void U16(uint16_t value)
    {
        const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        m_Bytes.insert(m_Bytes.end(), b, b + 2);
    }
    void U32(uint32_t value)
    {
        const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        m_Bytes.insert(m_Bytes.end(), b, b + 4);
    }
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void F32(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        U32(bits);
    }
    void Vector(const Vector3& v)
    {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Bounds(const CBounds& box)
    {
        Vector(box.Min);
        Vector(box.Max);
    }
    // Leaves the buffer as it is, so a second call would write the same bytes again. An empty run
    // writes nothing, as an empty vector need not have a valid data pointer.
    void WriteTo(CChunkFile& file) const
    {
        if (!m_Bytes.empty())
            file.WriteExact(m_Bytes.data(), m_Bytes.size());
    }

private:
    std::vector<uint8_t>& m_Bytes;
};

void ReadData(CChunkFile& file, std::vector<uint8_t>& data, uint32_t size, const char* what)
{
    // Must come before the allocation: a size the chunk cannot hold is refused here instead of
    // being allocated.
    file.RequireRecords(size, 1, what);
    try
    {
        data.assign(size, 0);
    }
    catch (const std::bad_alloc&)
    {
        Throw(CHUNK_ERROR_MEMORY, std::string("out of memory for ") + what);
    }
    if (size > 0)
        file.ReadExact(data.data(), size);
}

// Texture and entity data: the size is checked against the chunk, then allocated by the object itself.
template <typename T> void ReadObjectData(CChunkFile& file, T& object, const char* what)
{
    // The size stands directly before the data in the file. SetData reports a failed allocation by
    // returning false, which becomes the same memory error that the other readers throw.
    const uint32_t size = file.ReadU32();
    file.RequireRecords(size, 1, what);
    if (!object.SetData(size))
        Throw(CHUNK_ERROR_MEMORY, std::string("out of memory for ") + what);
    if (size > 0)
        file.ReadExact(object.Data.data(), size);
}

// A plain cast would wrap: 4294967296 entries would be written as a count of 0 with all the
// records still following it.
uint32_t CheckedCount(size_t count, const char* what)
{
    if (count > UINT32_MAX)
        Throw(CHUNK_ERROR_STRUCTURE, std::string("too many ") + what + " for a file");
    return static_cast<uint32_t>(count);
}
} // namespace

// Collects bare pointers in list order, so the scene must outlive the view. Null entries stay in
// the view as null, and the writer passes over them.
SceneView SceneView::Of(const SceneLists& scene)
{
    SceneView view;
    for (const auto& mesh : scene.Meshes)
        view.Meshes.push_back(mesh.get());
    for (const auto& texture : scene.Textures)
        view.Textures.push_back(texture.get());
    for (const auto& material : scene.Materials)
        view.Materials.push_back(material.get());
    for (const auto& entity : scene.Entities)
        view.Entities.push_back(entity.get());
    return view;
}

CSceneFile::CSceneFile() = default;

CSceneFile::~CSceneFile() = default;

// Hands the loaded objects to the caller. The lists are cleared after the moves so that this
// object is left with definitely empty ones.
SceneLists CSceneFile::TakeScene()
{
    SceneLists scene;
    scene.Meshes = std::move(Meshes);
    scene.Textures = std::move(Textures);
    scene.Materials = std::move(Materials);
    scene.Entities = std::move(Entities);
    Meshes.clear();
    Textures.clear();
    Materials.clear();
    Entities.clear();
    return scene;
}

// ---- Reading ----

std::string CSceneFile::ReadString(int width)
{
    // Width 2 selects a 16-bit length, any other width an 8-bit one. The length counts bytes and
    // no terminator is stored.
    const uint32_t length = width == 2 ? ReadU16() : ReadU8();
    // Checked before the string is allocated, and it gives a message that names the length instead
    // of a plain read error.
    if (length > BytesLeft())
        Throw(CHUNK_ERROR_STRUCTURE,
              "string of " + std::to_string(length) + " bytes runs past the end of its chunk");
    std::string text(length, '\0');
    if (length > 0)
        ReadExact(text.data(), length);
    return text;
}

void CSceneFile::SkipBlock()
{
    // One byte, then a 16-bit length, then the contents: a length of 10 makes the block 1 + 2 + 10
    // = 13 bytes. The length has to be read in a statement of its own after the first skip, or it
    // would come from the wrong place.
    Skip(1);
    Skip(ReadU16());
}

void CSceneFile::RegisterSceneHandlers(CompiledTree* tree)
{
    // Kept for OnTreeChunk, since handlers are static and receive only this object. It may be
    // null, and LoadWith drops it again when the load ends.
    m_Tree = tree;
    const std::pair<uint16_t, ChunkHandler> handlers[] = {
        {SCENE_CHUNK_GROUP, &CSceneFile::OnGroup},         {SCENE_CHUNK_MESH, &CSceneFile::OnMesh},
        {SCENE_CHUNK_POLYGONS, &CSceneFile::OnPolygons},   {SCENE_CHUNK_IGNORED, &CSceneFile::OnIgnored},
        {SCENE_CHUNK_VERTICES, &CSceneFile::OnVertices},   {SCENE_CHUNK_ENTITY, &CSceneFile::OnEntity},
        {SCENE_CHUNK_MATERIALS, &CSceneFile::OnMaterials}, {SCENE_CHUNK_TEXTURES, &CSceneFile::OnTextures},
    };
    // The last argument comes back to each handler as its user pointer, which it casts to
    // CSceneFile.
    for (const auto& [id, handler] : handlers)
        if (!RegisterHandler(id, handler, this))
            Throw(CHUNK_ERROR_MEMORY, "out of memory for the chunk handlers");
    // Relies on the tree chunk ids being consecutive from planes to PVS. They share one handler,
    // which tells them apart by the id in the header.
    for (uint16_t id = TREE_CHUNK_PLANES; id <= TREE_CHUNK_PVS; ++id)
        if (!RegisterHandler(id, &CSceneFile::OnTreeChunk, this))
            Throw(CHUNK_ERROR_MEMORY, "out of memory for the chunk handlers");
}

void CSceneFile::Walk(CompiledTree* tree)
{
    // Opening cleared the name; the tree chunks are read only under theirs.
    if (tree)
        SetChunkName(TREE_CHUNK_NAME, TREE_CHUNK_NAME_LENGTH);
    // The null context marks the top level: a polygon or vertex chunk found here has no mesh and
    // is refused by its handler.
    ProcessChunks(nullptr);
}

// The frame of both loads: `open` is the step in which they differ. It runs inside the try block,
// so a failed open is cleaned up like a failed read. After a failure the lists may still hold
// partly filled objects, which this object owns.
template <typename OpenFn> void CSceneFile::LoadWith(OpenFn&& open, CompiledTree* tree)
{
    try
    {
        RegisterSceneHandlers(tree);
        open();
        Walk(tree);
        Close();
        // The stages cannot compute with such numbers: refuse the file rather than write garbage.
        if (const std::string problem = FindUnusableCoordinate(Meshes); !problem.empty())
            Throw(CHUNK_ERROR_STRUCTURE, problem);
    }
    catch (...)
    {
        // Gives up the open file and forgets the caller's tree before passing the exception on
        // unchanged, so no pointer to the tree outlives the call.
        Abandon();
        m_Tree = nullptr;
        throw;
    }
    m_Tree = nullptr;
}

void CSceneFile::Load(const std::string& path, CompiledTree* tree)
{
    LoadWith([&] { Open(path, CHUNK_MODE_READ); }, tree);
}

// The same walk and the same checks as for a path; only the source of the bytes differs.
void CSceneFile::LoadFromMemory(const uint8_t* data, size_t size, CompiledTree* tree)
{
    LoadWith([&] { OpenMemory(data, size); }, tree);
}

void CSceneFile::OnGroup(void* user, const ChunkHeader&, void*)
{
    // Continues into the group's children without a context, so a mesh around the group is not
    // passed on: a polygon chunk must stand directly in its mesh, not in a group inside it.
    static_cast<CSceneFile*>(user)->ProcessChunks(nullptr);
}

// The nested chunks of this one are not walked, because the handler does not call ProcessChunks.
void CSceneFile::OnIgnored(void*, const ChunkHeader&, void*) {}

void CSceneFile::OnMesh(void* user, const ChunkHeader&, void*)
{
    auto* self = static_cast<CSceneFile*>(user);
    CMesh* mesh = Append(self->Meshes);
    uint32_t flags = 0;
    self->ReadMesh(*mesh, flags);
    // Lives on the stack and is valid only during the ProcessChunks call below; the child handlers
    // use it at once and do not keep it.
    SceneHandlerContext context{SCENE_CHUNK_MESH, mesh};
    self->ProcessChunks(&context);
    // Has to wait until the children are read, since the vertex positions come from the nested
    // chunks. The flag decides, so a stored box is kept as it is even if it does not match the
    // vertices.
    if ((flags & MESH_HAS_BOUNDS) == 0)
        mesh->ComputeBounds();
}

// Reads the fixed part of the mesh chunk, in the order WriteMesh writes it. The flags go back to
// OnMesh, which needs them after the children are done.
void CSceneFile::ReadMesh(CMesh& mesh, uint32_t& flags)
{
    mesh.Name = ReadString(1);
    Skip(8);
    flags = ReadU32();
    // The 64 bytes are passed over and not applied to the vertices.
    if (flags & MESH_HAS_MATRIX)
        Skip(64);
    if (flags & MESH_HAS_BOUNDS)
        mesh.Bounds = ReadBounds(*this);
    if (flags & MESH_HAS_STYLE)
        mesh.Style = ReadU32();
    if (flags & MESH_HAS_EXTRA)
        Skip(ReadU16());
}

void CSceneFile::OnPolygons(void* user, const ChunkHeader&, void* context)
{
    auto* self = static_cast<CSceneFile*>(user);
    const auto* parent = static_cast<const SceneHandlerContext*>(context);
    // The id check also refuses a polygon chunk nested in another polygon chunk, although that one
    // does pass a mesh down.
    if (!parent || parent->ParentId != SCENE_CHUNK_MESH || !parent->Mesh)
        Throw(CHUNK_ERROR_PARENT, "polygon chunk at offset " + std::to_string(self->Position()) +
                                      " is not directly inside a mesh chunk");
    self->ReadPolygons(*parent->Mesh);
    // The mesh is passed on under the polygon chunk's id. OnVertices asks only for a mesh, so it
    // accepts vertex chunks here as well as directly inside the mesh chunk.
    SceneHandlerContext children{SCENE_CHUNK_POLYGONS, parent->Mesh};
    self->ProcessChunks(&children);
}

void CSceneFile::ReadPolygons(CMesh& mesh)
{
    const uint32_t count = ReadU32();
    // Files written here have no such chunk, because WriteScene leaves out meshes without
    // polygons.
    if (count == 0)
        Throw(CHUNK_ERROR_MEMORY, "polygon chunk with a count of 0");
    RequireRecords(count, MIN_POLYGON_RECORD, "polygon records");
    // Keeps the mesh's total within a signed 32-bit count. With 10 polygons already present, up to
    // 2147483637 more pass; the subtraction is on the limit's side, so the test itself cannot
    // overflow.
    if (count > static_cast<uint32_t>(INT32_MAX - mesh.PolygonCount()))
        Throw(CHUNK_ERROR_MEMORY, "too many polygons for one mesh");
    if (mesh.AddPolygons(static_cast<int32_t>(count)) < 0)
        Throw(CHUNK_ERROR_MEMORY, "out of memory for " + std::to_string(count) + " polygons");
    // Records address the mesh's polygons from index 0, also when an earlier polygon chunk added some.
    for (uint32_t i = 0; i < count; ++i)
    {
        CPolygon& polygon = *mesh.Polygons[i];
        // The fields follow in the order of the tests below, which is not the order of the bits:
        // the surface flags come before the skipped block. Changing the order of the tests would
        // misread every later field.
        const uint32_t flags = ReadU32();
        if (flags & POLY_NORMAL)
            polygon.Normal = ReadVector(*this);
        if (flags & POLY_RESERVED)
            Skip(1);
        if (flags & POLY_SURFACE)
            polygon.SurfaceFlags = ReadU32();
        if (flags & POLY_BLOCK)
            SkipBlock();
        uint32_t channels = 0;
        // Applies to all three indices of the polygon. A count of 0 means that no index values
        // follow, even if their flags are set.
        if (flags & POLY_CHANNELS)
            channels = ReadU8();
        const std::pair<uint32_t, int16_t*> indices[] = {
            {POLY_TEXTURE, &polygon.TextureIndex},
            {POLY_SECOND, &polygon.SecondIndex},
            {POLY_THIRD, &polygon.ThirdIndex},
        };
        // Each index present is stored once per channel and only the first is kept. With 3
        // channels the loop reads 2 bytes and skips 2 * (3 - 1) = 4.
        for (const auto& [flag, target] : indices)
        {
            if ((flags & flag) == 0 || channels == 0)
                continue;
            *target = ReadI16();
            // The channel count is at least 1 here; 0 was passed over above and would otherwise
            // wrap to a huge skip.
            Skip(2ull * (channels - 1));
        }
        if (flags & POLY_STYLE)
        {
            polygon.StyleA = ReadU8();
            polygon.StyleB = ReadU8();
        }
        if (flags & POLY_EXTRA)
            Skip(ReadU16());
    }
}

void CSceneFile::OnVertices(void* user, const ChunkHeader&, void* context)
{
    auto* self = static_cast<CSceneFile*>(user);
    const auto* parent = static_cast<const SceneHandlerContext*>(context);
    // Tests the mesh alone, not the parent's id, unlike OnPolygons.
    if (!parent || !parent->Mesh)
        Throw(CHUNK_ERROR_PARENT,
              "vertex chunk at offset " + std::to_string(self->Position()) + " has no mesh to belong to");
    self->ReadVertices(*parent->Mesh);
}

void CSceneFile::ReadVertices(CMesh& mesh)
{
    // Any other value ends the reading without an error, and the polygons get no vertices from
    // this chunk.
    if (ReadU8() != 1)
        return;
    Skip(4); // total vertices: recomputed from the blocks
    const uint32_t blocks = ReadU32();
    RequireRecords(blocks, MIN_VERTEX_BLOCK, "vertex blocks");
    // Block k fills polygon k, so the count must not exceed the polygons already read. Fewer
    // blocks are accepted and leave the later polygons unchanged.
    if (blocks > static_cast<uint32_t>(mesh.PolygonCount()))
        Throw(CHUNK_ERROR_STRUCTURE, "vertex chunk lists " + std::to_string(blocks) +
                                         " polygons but the mesh holds " +
                                         std::to_string(mesh.PolygonCount()));
    for (uint32_t k = 0; k < blocks; ++k)
    {
        Skip(1);
        const uint16_t count = ReadU16();
        const uint32_t flags = ReadU32();
        // The channel count comes from one byte, so at most 255 entries are filled.
        uint8_t dimensions[256];
        uint32_t channels = 1;
        // The default for blocks without a channel list: one channel with two floats, which is
        // what WriteVertexRecords produces.
        dimensions[0] = 2;
        if (flags & VERT_CHANNELS)
        {
            channels = ReadU8();
            if (channels > 0)
                ReadExact(dimensions, channels);
        }
        // Summed in 64 bits: 255 channels of 255 floats take 260100 bytes per vertex, and 65535
        // such vertices exceed a 32-bit size.
        uint64_t texcoordBytes = 0;
        for (uint32_t c = 0; c < channels; ++c)
            texcoordBytes += 4ull * dimensions[c];
        // Only the first channel is kept, and only when it has two floats. Other layouts are still
        // counted in the vertex size so that they can be stepped over.
        const bool keepTexcoords = (flags & VERT_TEXCOORDS) && channels > 0 && dimensions[0] == 2;
        // The size of one vertex as the flags describe it, fields that are not kept included. The
        // decoding loop below must advance by exactly this much, or each following vertex would be
        // read from a shifted position.
        uint64_t vertexBytes = 0;
        vertexBytes += (flags & VERT_POSITION) ? 12 : 0;
        vertexBytes += (flags & VERT_NORMAL) ? 12 : 0;
        vertexBytes += (flags & VERT_SKIP_A) ? 4 : 0;
        vertexBytes += (flags & VERT_SKIP_B) ? 4 : 0;
        vertexBytes += (flags & VERT_SKIP_C) ? 4 : 0;
        vertexBytes += (flags & VERT_TEXCOORDS) ? texcoordBytes : 0;
        // The block's header and channel list are already consumed, so the next block starts at
        // the right place.
        if (count == 0)
            continue;
        // A vertex without any field still costs memory: count at least one byte per vertex.
        RequireRecords(count, std::max<uint64_t>(vertexBytes, 1), "vertices");
        CPolygon& polygon = *mesh.Polygons[k];
        // A later vertex chunk for the same polygon appends: its vertices fill the range it added.
        const int32_t first = polygon.AddVertices(count);
        if (first < 0)
            Throw(CHUNK_ERROR_MEMORY, "out of memory for " + std::to_string(count) + " vertices");
        // The whole block is read at once (its size was checked above) and decoded from memory.
        const size_t blockBytes = static_cast<size_t>(count) * static_cast<size_t>(vertexBytes);
        // The buffer is shared by all blocks and keeps its capacity, so later blocks of the same
        // size or smaller need no allocation.
        m_Scratch.resize(blockBytes);
        if (blockBytes > 0)
            ReadExact(m_Scratch.data(), blockBytes);
        const uint8_t* at = m_Scratch.data();
        for (uint32_t i = 0; i < count; ++i)
        {
            Vertex& vertex = polygon.Vertices[static_cast<size_t>(first) + i];
            if (flags & VERT_POSITION)
            {
                vertex.Position = LoadVector(at);
                at += 12;
            }
            if (flags & VERT_NORMAL)
            {
                vertex.Normal = LoadVector(at);
                at += 12;
            }
            // The three optional 4-byte fields are passed over; their place between the normal and
            // the texture coordinates is part of the layout.
            at += (flags & VERT_SKIP_A) ? 4 : 0;
            at += (flags & VERT_SKIP_B) ? 4 : 0;
            at += (flags & VERT_SKIP_C) ? 4 : 0;
            if (flags & VERT_TEXCOORDS)
            {
                if (keepTexcoords)
                {
                    vertex.tu = LoadF32(at);
                    vertex.tv = LoadF32(at + 4);
                }
                // Steps over all channels, not just the two floats used: with channels of 2 and 3
                // floats this is 4 * 2 + 4 * 3 = 20 bytes.
                at += texcoordBytes;
            }
        }
    }
}

void CSceneFile::OnEntity(void* user, const ChunkHeader& header, void*)
{
    auto* self = static_cast<CSceneFile*>(user);
    CEntity* entity = Append(self->Entities);
    // The entity's name travels as the name of its chunk and not in the data, which is why it is
    // taken from the header.
    entity->SetName(header.Name);
    entity->Code = self->ReadU16();
    entity->Text = self->ReadString(1);
    // WriteEntity stores a zero in this place.
    self->Skip(4);
    for (auto& row : entity->Matrix.m)
        for (float& value : row)
            value = self->ReadF32();
    ReadObjectData(*self, *entity, "entity data");
}

void CSceneFile::OnMaterials(void* user, const ChunkHeader&, void*)
{
    auto* self = static_cast<CSceneFile*>(user);
    const uint32_t count = self->ReadU32();
    // Only the smallest possible size is checked here, as names vary in length; the reads inside
    // the loop meet the real end of the chunk.
    self->RequireRecords(count, MIN_MATERIAL_RECORD, "material records");
    for (uint32_t i = 0; i < count; ++i)
    {
        CMaterial* material = Append(self->Materials);
        material->Name = self->ReadString(1);
        // The order of the four colours is the file's order and has to stay the same as in
        // WriteMaterials.
        for (float* colour : {material->Diffuse, material->Ambient, material->Specular, material->Emissive})
            for (int c = 0; c < 4; ++c)
                colour[c] = self->ReadF32();
        material->Power = self->ReadF32();
    }
}

void CSceneFile::OnTextures(void* user, const ChunkHeader&, void*)
{
    auto* self = static_cast<CSceneFile*>(user);
    const uint32_t count = self->ReadU32();
    self->RequireRecords(count, MIN_TEXTURE_RECORD, "texture records");
    for (uint32_t i = 0; i < count; ++i)
    {
        CTexture* texture = Append(self->Textures);
        texture->Source = self->ReadU8();
        // Texture names have a 16-bit length, while the other names and texts in these chunks have
        // an 8-bit one.
        texture->Name = self->ReadString(2);
        texture->Attribute = self->ReadU8();
        ReadObjectData(*self, *texture, "texture data");
    }
}

void CSceneFile::OnTreeChunk(void* user, const ChunkHeader& header, void*)
{
    auto* self = static_cast<CSceneFile*>(user);
    // Without a tree to fill (a plain scene load) the tree chunks are skipped like unknown ones.
    if (self->m_Tree)
        self->ReadTreeChunk(header.Id);
}

// Each case replaces its list through assign, so a repeated chunk overrides the earlier one
// instead of adding to it. The matching Has flag is set only after the last record, so it does not
// announce a list whose first read broke off part-way.
void CSceneFile::ReadTreeChunk(uint16_t id)
{
    CompiledTree& tree = *m_Tree;
    try
    {
        switch (id)
        {
        case TREE_CHUNK_PLANES:
        {
            const uint32_t count = ReadU32();
            // Four floats of 4 bytes each.
            RequireRecords(count, 16, "plane records");
            tree.Planes.assign(count, CPlane());
            for (CPlane& plane : tree.Planes)
            {
                plane.Normal = ReadVector(*this);
                plane.D = ReadF32();
            }
            tree.HasPlanes = true;
            break;
        }
        case TREE_CHUNK_NODES:
        {
            const uint32_t count = ReadU32();
            // A plane index, a box and two child links: 4 + 24 + 8 = 36 bytes.
            RequireRecords(count, 36, "node records");
            tree.Nodes.assign(count, CompiledNode());
            for (CompiledNode& node : tree.Nodes)
            {
                node.PlaneIndex = ReadI32();
                node.Bounds = ReadBounds(*this);
                node.Front = ReadI32();
                node.Back = ReadI32();
            }
            tree.HasNodes = true;
            break;
        }
        case TREE_CHUNK_LEAVES:
        {
            const uint32_t count = ReadU32();
            RequireRecords(count, MIN_LEAF_RECORD, "leaf records");
            tree.Leaves.assign(count, CompiledLeaf());
            for (CompiledLeaf& leaf : tree.Leaves)
            {
                leaf.Bounds = ReadBounds(*this);
                leaf.PVSOffset = ReadI32();
                const uint32_t polygons = ReadU32();
                const uint32_t portals = ReadU32();
                Skip(4);
                // Added in 64 bits because the sum of two 32-bit counts may wrap: 4294967295 + 1
                // would come out as 0 and pass the check. It comes before either list is resized.
                RequireRecords(uint64_t(polygons) + portals, 4, "leaf indices");
                leaf.PolygonIndices.resize(polygons);
                for (int32_t& index : leaf.PolygonIndices)
                    index = ReadI32();
                leaf.PortalIndices.resize(portals);
                for (int32_t& index : leaf.PortalIndices)
                    index = ReadI32();
            }
            tree.HasLeaves = true;
            break;
        }
        case TREE_CHUNK_PORTALS:
        {
            const uint32_t count = ReadU32();
            RequireRecords(count, MIN_PORTAL_RECORD, "portal records");
            tree.Portals.assign(count, CompiledPortal());
            for (CompiledPortal& portal : tree.Portals)
            {
                portal.OwnerNode = ReadI32();
                portal.Leaf[0] = ReadI32();
                portal.Leaf[1] = ReadI32();
                const uint16_t points = ReadU16();
                // Checked for each portal, since the check on the record count assumed portals
                // without any vertices. A vertex is three floats, 12 bytes.
                RequireRecords(points, 12, "portal vertices");
                portal.Points.resize(points);
                for (Vector3& point : portal.Points)
                    point = ReadVector(*this);
            }
            tree.HasPortals = true;
            break;
        }
        case TREE_CHUNK_PVS:
        {
            // The size comes first and the compression byte after it, so it counts the data alone
            // and not that byte.
            const uint32_t size = ReadU32();
            tree.PVSCompressed = ReadU8();
            ReadData(*this, tree.PVSData, size, "PVS data");
            tree.HasPVS = true;
            break;
        }
        default:
            break;
        }
    }
    catch (const std::bad_alloc&)
    {
        // Turns a failed resize or assign into the error type that callers of the loader handle,
        // with the memory code.
        Throw(CHUNK_ERROR_MEMORY, "out of memory for the tree records");
    }
}

// ---- Writing ----

void CSceneFile::WriteString(int width, const std::string& text)
{
    // Longer text is cut and not refused, because its length has to fit the prefix: 300 bytes at
    // width 1 are stored as 255.
    const size_t limit = width == 2 ? 0xFFFF : 0xFF;
    const size_t length = std::min(text.size(), limit);
    if (width == 2)
        WriteU16(static_cast<uint16_t>(length));
    else
        WriteU8(static_cast<uint8_t>(length));
    WriteExact(text.data(), length);
}

// The writing counterpart of LoadWith. The exception is passed on after the cleanup, so the caller
// still learns the reason. Close belongs inside the try block: a failure there counts as a failed
// save too.
template <typename OpenFn>
void CSceneFile::SaveWith(OpenFn&& open, const SceneView& scene, const CBSPTree* tree)
{
    try
    {
        open();
        WriteScene(scene, tree);
        Close();
    }
    catch (...)
    {
        Abandon();
        throw;
    }
}

void CSceneFile::Save(const std::string& path, const SceneView& scene, const CBSPTree* tree)
{
    SaveWith([&] { Open(path, CHUNK_MODE_WRITE); }, scene, tree);
}

// Takes over the stream; the caller's pointer is empty once it has been passed in.
void CSceneFile::Save(std::unique_ptr<CChunkStream> stream, const SceneView& scene, const CBSPTree* tree)
{
    SaveWith([&] { OpenStream(std::move(stream), CHUNK_MODE_WRITE); }, scene, tree);
}

// The scene chunks in their order (textures, materials, one chunk per mesh, one per entity), then the
// tree's chunks when there is a tree. Empty entries are skipped.
void CSceneFile::WriteScene(const SceneView& scene, const CBSPTree* tree)
{
    WriteTextures(scene);
    WriteMaterials(scene);
    // ReadPolygons refuses a polygon count of 0, so a mesh without polygons would make the file
    // unreadable.
    for (const CMesh* mesh : scene.Meshes)
        if (mesh && mesh->PolygonCount() > 0)
            WriteMesh(*mesh);
    for (const CEntity* entity : scene.Entities)
        if (entity)
            WriteEntity(*entity);
    if (tree)
        WriteTree(*tree);
}

void CSceneFile::WriteTextures(const SceneView& scene)
{
    // Filtered before anything is written, because the count stands ahead of the records and must
    // match the number that follows.
    std::vector<const CTexture*> textures;
    for (const CTexture* texture : scene.Textures)
        if (texture)
            textures.push_back(texture);
    if (!textures.empty())
    {
        BeginChunk(SCENE_CHUNK_TEXTURES);
        WriteU32(CheckedCount(textures.size(), "textures"));
        for (const CTexture* texture : textures)
        {
            WriteU8(texture->Source);
            WriteString(2, texture->Name);
            WriteU8(texture->Attribute);
            WriteU32(texture->DataSize());
            WriteExact(texture->Data.data(), texture->Data.size());
        }
        EndChunk();
    }
}

void CSceneFile::WriteMaterials(const SceneView& scene)
{
    // Gathered first for the same reason as the textures: the count has to leave out null entries.
    // With none left, no chunk is written.
    std::vector<const CMaterial*> materials;
    for (const CMaterial* material : scene.Materials)
        if (material)
            materials.push_back(material);
    if (!materials.empty())
    {
        BeginChunk(SCENE_CHUNK_MATERIALS);
        WriteU32(CheckedCount(materials.size(), "materials"));
        for (const CMaterial* material : materials)
        {
            WriteString(1, material->Name);
            for (const float* colour :
                 {material->Diffuse, material->Ambient, material->Specular, material->Emissive})
                for (int c = 0; c < 4; ++c)
                    WriteF32(colour[c]);
            WriteF32(material->Power);
        }
        EndChunk();
    }
}

// A mesh chunk: name, reserved bytes, flags, bounds and style, holding the polygon records and, inside
// those, the vertex records.
void CSceneFile::WriteMesh(const CMesh& mesh)
{
    BeginChunk(SCENE_CHUNK_MESH);
    WriteString(1, mesh.Name);
    const uint8_t reserved[8] = {};
    // These are the eight bytes ReadMesh skips after the name.
    WriteExact(reserved, sizeof reserved);
    // The box is stored as the mesh holds it and not recomputed, and with the flag set a later
    // load will not compute it either.
    WriteU32(MESH_HAS_BOUNDS | MESH_HAS_STYLE);
    WriteBounds(*this, mesh.Bounds);
    WriteU32(mesh.Style);
    const uint64_t totalVertices = WritePolygonRecords(mesh);
    WriteVertexRecords(mesh, totalVertices);
    // Two chunks are still open at this point: the first call closes the polygon chunk opened by
    // WritePolygonRecords, the second the mesh chunk.
    EndChunk();
    EndChunk();
}

// Opens the polygon chunk and writes one record per polygon; returns the vertex total. The chunk stays
// open: the vertex chunk nests inside it.
uint64_t CSceneFile::WritePolygonRecords(const CMesh& mesh)
{
    BeginChunk(SCENE_CHUNK_POLYGONS);
    WriteU32(static_cast<uint32_t>(mesh.PolygonCount()));
    uint64_t totalVertices = 0;
    CRecords records(m_Scratch);
    for (const auto& polygon : mesh.Polygons)
    {
        // A polygon with only a texture index gets 0x89 | 0x10 = 0x99, and its record takes 4 + 12
        // + 4 + 1 + 2 + 2 = 25 bytes.
        uint32_t flags = EXPORT_POLY_FLAGS;
        flags |= polygon->TextureIndex >= 0 ? POLY_TEXTURE : 0;
        flags |= polygon->SecondIndex >= 0 ? POLY_SECOND : 0;
        flags |= polygon->ThirdIndex >= 0 ? POLY_THIRD : 0;
        records.U32(flags);
        records.Vector(polygon->Normal);
        records.U32(polygon->SurfaceFlags);
        // The channel count, needed even without an index because the style flag is set. With one
        // channel the reader takes a single value per index and skips none.
        records.U8(1);
        // A negative index means none: it gets neither a flag nor a value. The order is the one in
        // which ReadPolygons tests the flags.
        for (int16_t index : {polygon->TextureIndex, polygon->SecondIndex, polygon->ThirdIndex})
            if (index >= 0)
                records.U16(static_cast<uint16_t>(index));
        records.U8(polygon->StyleA);
        records.U8(polygon->StyleB);
        // The vertex block holds its count in 16 bits. Testing here means the cast in
        // WriteVertexRecords cannot cut the number.
        if (polygon->VertexCount > 0xFFFF)
            Throw(CHUNK_ERROR_STRUCTURE, "a polygon has " + std::to_string(polygon->VertexCount) +
                                             " vertices, more than a file holds");
        totalVertices += static_cast<uint64_t>(std::max(polygon->VertexCount, 0));
    }
    // Has to happen before the vertex records are written, as they reuse the same scratch buffer.
    records.WriteTo(*this);
    return totalVertices;
}

// The vertex chunk (closed here): the vertex total, then each polygon's vertices as eight floats.
void CSceneFile::WriteVertexRecords(const CMesh& mesh, uint64_t totalVertices)
{
    BeginChunk(SCENE_CHUNK_VERTICES);
    WriteU8(1);
    // ReadVertices skips this total and relies on the counts of the blocks.
    WriteU32(CheckedCount(totalVertices, "vertices"));
    WriteU32(static_cast<uint32_t>(mesh.PolygonCount()));
    for (const auto& polygon : mesh.Polygons)
    {
        // Polygons without vertices still get a block, since the reader matches blocks to polygons
        // by position alone.
        const int32_t count = std::max(polygon->VertexCount, 0);
        WriteU8(EXPORT_VERT_RESERVED);
        WriteU16(static_cast<uint16_t>(count));
        WriteU32(EXPORT_VERT_FLAGS);
        // Eight floats of 4 bytes make 32 bytes, so a polygon of 4 vertices needs 128. The loop
        // below fills the buffer exactly.
        m_Scratch.resize(static_cast<size_t>(count) * 32);
        uint8_t* at = m_Scratch.data();
        for (int32_t i = 0; i < count; ++i)
        {
            const Vertex& vertex = polygon->Vertices[i];
            // Position, normal, then texture coordinates: the order in which ReadVertices decodes
            // the fields chosen by EXPORT_VERT_FLAGS.
            for (float value : {vertex.Position.x, vertex.Position.y, vertex.Position.z, vertex.Normal.x,
                                vertex.Normal.y, vertex.Normal.z, vertex.tu, vertex.tv})
                at = StoreF32(at, value);
        }
        WriteExact(m_Scratch.data(), m_Scratch.size());
    }
    EndChunk();
}

void CSceneFile::WriteEntity(const CEntity& entity)
{
    // Must be set before the chunk begins, so that its header carries the entity's name; it is
    // cleared at the end to keep the name off the chunks that follow.
    SetChunkName(entity.Name.data(), entity.Name.size());
    BeginChunk(SCENE_CHUNK_ENTITY);
    WriteU16(entity.Code);
    WriteString(1, entity.Text);
    WriteU32(0);
    for (const auto& row : entity.Matrix.m)
        for (float value : row)
            WriteF32(value);
    WriteU32(entity.DataSize());
    WriteExact(entity.Data.data(), entity.Data.size());
    EndChunk();
    SetChunkName(nullptr, 0);
}

// The tree chunks under the tree's chunk name: planes, nodes, leaves, portals and the PVS, each only when
// the tree has any.
void CSceneFile::WriteTree(const CBSPTree& tree)
{
    // Walk sets the same name before reading, which is how the tree chunks are recognised.
    SetChunkName(TREE_CHUNK_NAME, TREE_CHUNK_NAME_LENGTH);
    if (!tree.Planes.empty())
    {
        BeginChunk(TREE_CHUNK_PLANES);
        WriteU32(CheckedCount(tree.Planes.size(), "planes"));
        CRecords records(m_Scratch);
        for (const auto& entry : tree.Planes)
        {
            // A null entry is written as a default plane and not left out: nodes refer to planes
            // by index, and a gap would shift the ones after it.
            const CPlane plane = entry ? *entry : CPlane();
            records.Vector(plane.Normal);
            records.F32(plane.D);
        }
        records.WriteTo(*this);
        EndChunk();
    }
    if (!tree.Nodes.empty())
    {
        BeginChunk(TREE_CHUNK_NODES);
        WriteU32(CheckedCount(tree.Nodes.size(), "nodes"));
        CRecords records(m_Scratch);
        // Stands in for null nodes so that the Front and Back links of the others keep their
        // meaning.
        const BSPNode empty;
        for (const auto& entry : tree.Nodes)
        {
            const BSPNode& node = entry ? *entry : empty;
            records.I32(node.PlaneIndex);
            records.Bounds(node.Bounds);
            records.I32(node.Front);
            records.I32(node.Back);
        }
        records.WriteTo(*this);
        EndChunk();
    }
    WriteTreeLeaves(tree);
    WriteTreePortals(tree);
    // Tested by the pointer, not the size, so data of size 0 still gets its chunk.
    if (tree.PVSData)
    {
        BeginChunk(TREE_CHUNK_PVS);
        WriteU32(tree.PVSDataSize);
        WriteU8(tree.PVSCompressed);
        WriteExact(tree.PVSData.get(), tree.PVSDataSize);
        EndChunk();
    }
    // Clears the tree's name again, as WriteEntity does with its own.
    SetChunkName(nullptr, 0);
}

void CSceneFile::WriteTreeLeaves(const CBSPTree& tree)
{
    if (!tree.Leaves.empty())
    {
        BeginChunk(TREE_CHUNK_LEAVES);
        WriteU32(CheckedCount(tree.Leaves.size(), "leaves"));
        CRecords records(m_Scratch);
        // Null leaves are written as empty ones to keep the numbering that portals and nodes use.
        const BSPLeaf empty;
        for (const auto& entry : tree.Leaves)
        {
            const BSPLeaf& leaf = entry ? *entry : empty;
            records.Bounds(leaf.Bounds);
            records.I32(leaf.PVSOffset);
            // Both counts come before both lists, because ReadTreeChunk checks their sum before it
            // reads any index. The zero after them fills the four bytes it skips.
            records.U32(CheckedCount(leaf.PolygonIndices.size(), "leaf polygons"));
            records.U32(CheckedCount(leaf.PortalIndices.size(), "leaf portals"));
            records.U32(0);
            for (int32_t index : leaf.PolygonIndices)
                records.I32(index);
            for (int32_t index : leaf.PortalIndices)
                records.I32(index);
        }
        records.WriteTo(*this);
        EndChunk();
    }
}

void CSceneFile::WriteTreePortals(const CBSPTree& tree)
{
    if (!tree.Portals.empty())
    {
        BeginChunk(TREE_CHUNK_PORTALS);
        WriteU32(CheckedCount(tree.Portals.size(), "portals"));
        CRecords records(m_Scratch);
        // Replaces null portals, so that the portal indices stored in the leaves still point at
        // the right records.
        const BSPPortal empty;
        for (const auto& entry : tree.Portals)
        {
            const BSPPortal& portal = entry ? *entry : empty;
            records.I32(portal.OwnerNode);
            records.I32(portal.Leaf[0]);
            records.I32(portal.Leaf[1]);
            const int32_t count = std::max(portal.VertexCount, 0);
            // Checked before the cast below: 65536 would become 0 in 16 bits while all its
            // vertices followed.
            if (count > 0xFFFF)
                Throw(CHUNK_ERROR_STRUCTURE,
                      "a portal has " + std::to_string(count) + " vertices, more than a file holds");
            records.U16(static_cast<uint16_t>(count));
            for (int32_t i = 0; i < count; ++i)
                records.Vector(portal.Vertices[i].Position);
        }
        records.WriteTo(*this);
        EndChunk();
    }
}

// ---- Convenience ----

void SetSceneFileReason(SceneFileResult& result, const std::string& reason) noexcept
{
    // Copying the text may itself run out of memory, and this function must not throw. The reason
    // is then left empty, while the code set by the caller still tells what kind of failure it
    // was.
    try
    {
        result.Reason = reason;
    }
    catch (...)
    {
        result.Reason.clear();
    }
}

SceneFileResult ImportSceneFile(const std::string& path, SceneLists& scene, CompiledTree* tree) noexcept
{
    // Empties the caller's lists first, so after a failure they hold neither old nor partly read
    // objects. The tree is filled directly and may keep the records read before the failure.
    scene = SceneLists();
    SceneFileResult result;
    try
    {
        CSceneFile file;
        file.Load(path, tree);
        // Reached only when the whole file was read, closed and checked.
        scene = file.TakeScene();
    }
    catch (const CChunkFileError& error)
    {
        result.Code = error.Code();
        SetSceneFileReason(result, error.Reason());
    }
    catch (const std::bad_alloc&)
    {
        result.Code = CHUNK_ERROR_MEMORY;
        SetSceneFileReason(result, "out of memory");
    }
    return result;
}
