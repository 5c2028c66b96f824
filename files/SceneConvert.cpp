/*
 * Turns one level file into another format, picking the route from the two extensions alone. A
 * .map input is loaded into scene lists and then written as a scene file or as Wavefront; a .vln
 * or .bwf input is imported together with its tree records, whose portals are rebuilt as polygons
 * and added to the Wavefront output. Failures come back as a status and message in the result, and
 * for a .map input the diagnostics are handed over whether or not the load succeeded.
 */
#include "files/SceneConvert.h"

#include "files/AtomicFile.h"

#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "files/ChunkFile.h"
#include "files/MapFile.h"
#include "files/SceneFile.h"

#include <cctype>
#include <filesystem>
#include <memory>

namespace
{

// Lower-cased so that "Level.MAP" gives ".map" and the comparisons in ConvertSceneFile need one
// spelling. A path without an extension gives an empty string, which matches no format.
std::string Extension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The portals of a compiled file as polygons, straight from the stored records (no index of the file needs to
// be trusted to draw them). Vertex normals are the polygon's own (Newell) normal.
std::vector<std::unique_ptr<BSPPortal>> PortalsOf(const CompiledTree& tree)
{
    std::vector<std::unique_ptr<BSPPortal>> portals;
    for (const CompiledPortal& record : tree.Portals)
    {
        const size_t count = record.Points.size();
        // Fewer than three points span no plane, so the record gives no polygon.
        if (count < 3)
            continue;
        Vector3 normal;
        for (size_t i = 0; i < count; ++i)
        {
            const Vector3& a = record.Points[i];
            // The modulo closes the loop from the last point to the first. For the square (0,0,0),
            // (1,0,0), (1,1,0), (0,1,0) only the third edge adds to the sum, giving (0,0,2), which
            // normalises to (0,0,1).
            const Vector3& b = record.Points[(i + 1) % count];
            normal = normal +
                     Vector3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
        }
        normal = normal.Normalized();
        auto portal = std::make_unique<BSPPortal>();
        if (portal->AddVertices(static_cast<int32_t>(count)) < 0)
            continue;
        for (size_t i = 0; i < count; ++i)
        {
            portal->Vertices[i].Position = record.Points[i];
            portal->Vertices[i].Normal = normal;
        }
        portal->OwnerNode = record.OwnerNode;
        portal->Leaf[0] = record.Leaf[0];
        portal->Leaf[1] = record.Leaf[1];
        portals.push_back(std::move(portal));
    }
    return portals;
}

ConvertResult WriteObjResult(const std::string& output, const ObjInput& input)
{
    ConvertResult result;
    if (!WriteObj(output, input, &result.Counts))
    {
        result.Status = CONVERT_WRITE_FAILED;
        result.Message = "cannot write '" + output + "' or its material library" + WriteFailureReason();
    }
    return result;
}

} // namespace

ConvertResult ConvertSceneFile(const std::string& input, const std::string& output)
{
    const std::string from = Extension(input);
    const std::string to = Extension(output);
    ConvertResult result;
    const bool sceneOut = to == ".vln" || to == ".bwf";
    const bool objOut = to == ".obj";
    const bool mapIn = from == ".map";
    const bool sceneIn = from == ".vln" || from == ".bwf";
    // Decided before either file is opened, so an unsupported pair touches nothing on disk.
    if (!((mapIn && (sceneOut || objOut)) || (sceneIn && objOut)))
    {
        result.Status = CONVERT_UNSUPPORTED;
        result.Message = "cannot convert '" + from + "' files to '" + to +
                         "' (supported: .map to .vln or .obj, .vln or .bwf to .obj)";
        return result;
    }

    if (mapIn)
    {
        CMapFile map;
        const bool loaded = map.Load(input);
        // Kept apart from the result because the Wavefront branch assigns a whole new result,
        // which would wipe diagnostics stored there earlier.
        std::vector<MapDiagnostic> diagnostics = map.Diagnostics;
        if (!loaded)
        {
            result.Status = CONVERT_UNREADABLE;
            result.Message = "cannot read the level '" + input + "'";
            result.Diagnostics = std::move(diagnostics);
            return result;
        }
        if (objOut)
            result = WriteObjResult(output, MakeObjInput(map.Scene, nullptr, false));
        else
        {
            try
            {
                CSceneFile file;
                file.Save(output, SceneView::Of(map.Scene), nullptr);
                // Counts by the rule WriteScene applies when it skips meshes: null ones and those
                // without polygons are not in the file.
                for (const auto& mesh : map.Scene.Meshes)
                    result.Meshes += mesh && mesh->PolygonCount() > 0 ? 1 : 0;
            }
            catch (const CChunkFileError& error)
            {
                result.Status = CONVERT_WRITE_FAILED;
                result.Message = "cannot write '" + output + "': " + error.what();
            }
        }
        result.Diagnostics = std::move(diagnostics);
        return result;
    }

    SceneLists scene;
    CompiledTree compiled;
    const SceneFileResult read = ImportSceneFile(input, scene, &compiled);
    if (!read.Ok())
    {
        result.Status = CONVERT_UNREADABLE;
        result.Message = "cannot read '" + input + "': " + read.Reason;
        return result;
    }
    ObjInput objInput = MakeObjInput(scene, nullptr, false);
    // This list owns the portals while the input below holds bare pointers to them, so it must
    // live until WriteObjResult returns.
    const std::vector<std::unique_ptr<BSPPortal>> portals = PortalsOf(compiled);
    for (const auto& portal : portals)
        objInput.Portals.push_back(portal.get());
    return WriteObjResult(output, objInput);
}
