// The import runs in three steps: the syntax reader gives entities with their brushes, the brush builder
// turns each brush into double-precision polygons, and this file converts them to the scene model's 32-bit
// vertices with texture coordinates. Everything that can go wrong in a brush is a warning that drops that
// brush, so an editor's level with a few broken brushes still compiles; only a structural error (the reader
// cannot tell where an entity ends) fails the load.

#include "files/MapFile.h"

#include "contracts/OutputSink.h"
#include "core/Entity.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "core/ParallelFor.h"
#include "core/Texture.h"
#include "files/MapBrushBuilder.h"
#include "files/MapContents.h"
#include "files/SceneCheck.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace
{

// The entity record's text travels with a one-byte length.
constexpr size_t kEntityTextMax = 255;

// Doubles that do not fit a float become the nearest finite float (and NaN becomes 0): converting them
// directly is undefined behaviour.
float ToFloat(double value)
{
    // Just below the largest float, about 3.4e38, so infinities are clamped to it too. NaN has to
    // be caught first, because std::clamp would hand it back unchanged.
    constexpr double kLimit = 3.0e38;
    if (!(value == value))
        return 0.0f;
    return static_cast<float>(std::clamp(value, -kLimit, kLimit));
}

bool IsWorldspawn(const MapEntity& entity)
{
    const std::string* classname = entity.Find("classname");
    return classname != nullptr && *classname == "worldspawn";
}

// Editors group world brushes (and keep their layers) in "func_group" entities: those brushes are structure.
bool IsEditorGroup(const MapEntity& entity)
{
    const std::string* classname = entity.Find("classname");
    return classname != nullptr && *classname == "func_group";
}

// The key/value pairs as `"key" "value"` lines. The entity record keeps at most kEntityTextMax bytes of
// text, so pairs are cut whole: false when some did not fit.
bool EntityText(const MapEntity& entity, std::string& text)
{
    // Each pair costs its key and value plus six bytes of quotes, space and newline: classname
    // with light takes 9 + 5 + 6 = 20. A total of exactly 255 still fits. The first pair that does
    // not fit ends the text, even if a later one is shorter.
    text.clear();
    for (const MapKeyValue& pair : entity.Pairs)
    {
        const std::string line = "\"" + pair.Key + "\" \"" + pair.Value + "\"\n";
        if (text.size() + line.size() > kEntityTextMax)
            return false;
        text += line;
    }
    return true;
}

// Parses "x y z"; false unless three finite numbers are given.
bool ParseOrigin(const std::string& text, double origin[3])
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over
    // here. It does accept "inf" and "nan", hence the isfinite test. Text after the third number
    // is ignored, and on failure `origin` may be partly written.
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int k = 0; k < 3; ++k)
    {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p < end && *p == '+')
            ++p;
        const auto result = std::from_chars(p, end, origin[k]);
        if (result.ec != std::errc() || !std::isfinite(origin[k]))
            return false;
        p = result.ptr;
    }
    return true;
}

class CSceneBuilder
{
public:
    CSceneBuilder(CMapFile& file, const CMapFile::TextureSizeLookup& lookup) : m_File(file), m_Lookup(lookup)
    {
    }

    // A brush is built from its own faces alone, so every brush that makes something is built first, on
    // up to `threads` threads; AddEntity then takes them in file order.
    void BuildBrushes(const std::vector<MapEntity>& entities, int32_t threads)
    {
        std::vector<const MapBrush*> brushes;
        m_Roles.clear();
        for (const MapEntity& entity : entities)
        {
            const std::string* classname = entity.Find("classname");
            const std::string_view className =
                classname != nullptr ? std::string_view(*classname) : std::string_view();
            for (const MapBrush& brush : entity.Brushes)
            {
                const MapBrushRole role = ClassifyMapBrush(className, brush);
                m_Roles.push_back(role);
                if (role != MAP_BRUSH_NONE)
                    brushes.push_back(&brush);
            }
        }
        m_Built.assign(brushes.size(), MapBuiltBrush());
        ParallelFor(static_cast<int32_t>(brushes.size()), threads,
                    [&](int32_t i)
                    { m_Built[static_cast<size_t>(i)] = BuildMapBrush(*brushes[static_cast<size_t>(i)]); });
        m_NextRole = 0;
        m_NextBuilt = 0;
    }

    void AddEntity(const MapEntity& entity)
    {
        ++m_File.Statistics.Entities;
        const std::string* classname = entity.Find("classname");
        const std::string_view className =
            classname != nullptr ? std::string_view(*classname) : std::string_view();
        const bool group = IsEditorGroup(entity);
        const bool world = group || IsWorldspawn(entity);
        std::optional<std::string> brushOrigin;
        std::unique_ptr<CMesh> detail;
        int32_t detailPolygons = 0;
        for (const MapBrush& brush : entity.Brushes)
        {
            const MapBrushRole role = m_Roles[m_NextRole++];
            if (role == MAP_BRUSH_NONE)
            {
                ++m_File.Statistics.NonSolidBrushes;
                continue;
            }
            const MapBuiltBrush& built = m_Built[m_NextBuilt++];
            if (!built.Ok)
            {
                ++m_File.Statistics.SkippedBrushes;
                m_File.Diagnostics.push_back(
                    {MAP_WARNING, built.ProblemLine, built.Problem + "; brush skipped"});
                continue;
            }
            if (role == MAP_BRUSH_ORIGIN)
            {
                ++m_File.Statistics.NonSolidBrushes;
                brushOrigin = CentreText(built);
                continue;
            }
            m_File.Statistics.Faces += static_cast<int32_t>(brush.Faces.size());
            m_File.Statistics.DroppedFaces += built.DroppedFaces;
            if (world && role == MAP_BRUSH_SOLID)
            {
                auto mesh = std::make_unique<CMesh>();
                if (PlanPolygons(*mesh, brush, built) == 0)
                    continue; // every face was skipped
                m_Jobs.back().Source = m_File.Sources.Brushes.size();
                m_File.Sources.Brushes.push_back({brush.Line, CBounds()});
                m_File.Scene.Meshes.push_back(std::move(mesh));
                ++m_File.Statistics.WorldBrushes;
            }
            else
            {
                if (!detail)
                {
                    detail = std::make_unique<CMesh>();
                    detail->Name = std::string(className);
                    detail->Style = MESH_STYLE_DETAIL;
                }
                detailPolygons += PlanPolygons(*detail, brush, built);
                ++m_File.Statistics.DetailBrushes;
            }
        }
        if (detail && detailPolygons > 0)
        {
            m_DetailMeshes.push_back(detail.get());
            m_File.Scene.Meshes.push_back(std::move(detail));
            ++m_File.Statistics.DetailMeshes;
        }
        if (!group)
            AddEntityRecord(entity, className, brushOrigin);
    }

private:
    // The entity entry: its class name, its key/value pairs (the "origin" key replaced by the centre of
    // its origin brush, when it has one) and its matrix translated to that origin.
    void AddEntityRecord(const MapEntity& entity, std::string_view className,
                         const std::optional<std::string>& brushOrigin)
    {
        MapEntity keys;
        keys.Line = entity.Line;
        keys.Pairs = entity.Pairs;
        if (brushOrigin)
        {
            std::erase_if(keys.Pairs, [](const MapKeyValue& pair) { return pair.Key == "origin"; });
            keys.Pairs.push_back({"origin", *brushOrigin});
        }
        auto record = std::make_unique<CEntity>();
        record->SetName(std::string(className));
        if (!EntityText(keys, record->Text))
            m_File.Diagnostics.push_back(
                {MAP_WARNING, entity.Line,
                 "entity text is longer than 255 bytes; the last keys are not kept"});
        double origin[3];
        if (const std::string* value = keys.Find("origin"); value != nullptr && ParseOrigin(*value, origin))
        {
            record->Matrix.m[3][0] = ToFloat(origin[0]);
            record->Matrix.m[3][1] = ToFloat(origin[1]);
            record->Matrix.m[3][2] = ToFloat(origin[2]);
        }
        m_File.Scene.Entities.push_back(std::move(record));
        m_File.Sources.Entities.push_back({entity.Line, entity.Brushes.empty() && className != "worldspawn"});
    }

    // The centre of a built brush's bounds as an "x y z" key value.
    static std::string CentreText(const MapBuiltBrush& built)
    {
        // The bounds start inverted, so the first point replaces both ends on each axis. Points
        // from -8 to 24 on an axis give the centre 8.
        double low[3] = {1e300, 1e300, 1e300};
        double high[3] = {-1e300, -1e300, -1e300};
        for (const MapBrushFace& face : built.Faces)
            for (const MapPoint& p : face.Points)
                for (int k = 0; k < 3; ++k)
                {
                    low[k] = std::min(low[k], p[k]);
                    high[k] = std::max(high[k], p[k]);
                }
        std::string text;
        for (int k = 0; k < 3; ++k)
        {
            char buffer[32];
            const double centre = (low[k] + high[k]) / 2.0;
            // std::to_chars writes the shortest text that reads back as the same double, at most
            // 24 characters, so the buffer suffices and ParseOrigin recovers the exact value. The
            // comparison turns -0.0 into 0 so that no "-0" appears.
            const auto written = std::to_chars(buffer, buffer + sizeof(buffer), centre == 0.0 ? 0.0 : centre);
            text.append(k > 0 ? " " : "").append(buffer, written.ptr);
        }
        return text;
    }

    // What a face needs from its texture: the position in Scene.Textures, where -1 means
    // untextured, and the size that texel coordinates are divided by.
    struct TextureEntry
    {
        int16_t Index = -1;
        double Width = MAP_NOMINAL_TEXTURE_SIZE;
        double Height = MAP_NOMINAL_TEXTURE_SIZE;
    };

    // Finds or creates the entry for a name, compared with case, so "Wall" and "wall" get separate
    // entries. The size lookup runs once per name, because a failed search is remembered with the
    // nominal size too. The returned reference stays valid as more names arrive, since std::map
    // does not move its elements.
    const TextureEntry& Texture(const std::string& name)
    {
        auto found = m_Textures.find(name);
        if (found != m_Textures.end())
            return found->second;
        TextureEntry entry;
        // TextureIndex is 16 bits: past that many names the faces go untextured rather than wrap around.
        if (m_File.Scene.Textures.size() < 32767)
        {
            auto texture = std::make_unique<CTexture>();
            texture->Source = 1;
            texture->Name = name;
            // Taken before the push, so it is the position the new texture will have. The size
            // check above keeps it at 32766 or less.
            entry.Index = static_cast<int16_t>(m_File.Scene.Textures.size());
            m_File.Scene.Textures.push_back(std::move(texture));
        }
        // The lookup is optional: LoadFromMemory defaults to an empty std::function, and calling
        // one of those throws.
        if (m_Lookup)
        {
            if (const std::optional<ImageSize> size = m_Lookup(name))
            {
                entry.Width = size->Width;
                entry.Height = size->Height;
            }
        }
        return m_Textures.emplace(name, entry).first->second;
    }

    // The polygons of one brush for one mesh: planned in file order (the texture entries are handed out
    // in first-use order), made apart from the others, and appended to the mesh in plan order.
    struct PolygonJob
    {
        CMesh* Mesh = nullptr;
        const MapBrush* Brush = nullptr;
        const MapBuiltBrush* Built = nullptr;
        std::vector<const TextureEntry*> Textures; // per built face; null for a skipped face
        size_t Source = SIZE_MAX;                  // the world brush's entry in Sources.Brushes
        std::vector<std::unique_ptr<CPolygon>> Polygons;
    };

    // Plans the polygons of a brush's faces for `mesh` and returns how many it makes (a brush that makes
    // none leaves no job).
    int32_t PlanPolygons(CMesh& mesh, const MapBrush& brush, const MapBuiltBrush& built)
    {
        PolygonJob& job = m_Jobs.emplace_back();
        job.Mesh = &mesh;
        job.Brush = &brush;
        job.Built = &built;
        int32_t made = 0;
        for (const MapBrushFace& face : built.Faces)
        {
            const MapFace& source = brush.Faces[static_cast<size_t>(face.FaceIndex)];
            if (IsSkippedMapFace(source))
            {
                ++m_File.Statistics.SkippedFaces;
                job.Textures.push_back(nullptr);
                continue;
            }
            job.Textures.push_back(&Texture(source.Texture));
            ++made;
        }
        m_File.Statistics.Polygons += made;
        if (made == 0)
            m_Jobs.pop_back(); // the mesh may go: nothing is left to make for it
        return made;
    }

    static void MakePolygons(PolygonJob& job)
    {
        for (size_t k = 0; k < job.Built->Faces.size(); ++k)
        {
            const TextureEntry* texture = job.Textures[k];
            if (texture == nullptr)
                continue;
            const MapBrushFace& face = job.Built->Faces[k];
            const MapFace& source = job.Brush->Faces[static_cast<size_t>(face.FaceIndex)];
            const MapTextureVectors vectors = MapFaceTextureVectors(source, face.Plane.Normal);
            const Vector3 normal(ToFloat(face.Plane.Normal[0]), ToFloat(face.Plane.Normal[1]),
                                 ToFloat(face.Plane.Normal[2]));

            auto polygon = std::make_unique<CPolygon>();
            const int32_t count = static_cast<int32_t>(face.Points.size());
            if (polygon->AddVertices(count) < 0)
                throw std::bad_alloc();
            polygon->Normal = normal;
            polygon->TextureIndex = texture->Index;
            for (int32_t i = 0; i < count; ++i)
            {
                const MapPoint& p = face.Points[static_cast<size_t>(i)];
                Vertex& vertex = polygon->Vertices[i];
                vertex.Position = Vector3(ToFloat(p[0]), ToFloat(p[1]), ToFloat(p[2]));
                vertex.Normal = normal;
                const double s =
                    p[0] * vectors.S[0] + p[1] * vectors.S[1] + p[2] * vectors.S[2] + vectors.S[3];
                const double t =
                    p[0] * vectors.T[0] + p[1] * vectors.T[1] + p[2] * vectors.T[2] + vectors.T[3];
                vertex.tu = ToFloat(s / texture->Width);
                vertex.tv = ToFloat(t / texture->Height);
            }
            job.Polygons.push_back(std::move(polygon));
        }
    }

public:
    // Makes the planned polygons on up to `threads` threads and appends them in plan order, then measures
    // the meshes.
    void FinishPolygons(int32_t threads)
    {
        ParallelFor(static_cast<int32_t>(m_Jobs.size()), threads,
                    [&](int32_t i) { MakePolygons(m_Jobs[static_cast<size_t>(i)]); });
        for (PolygonJob& job : m_Jobs)
        {
            job.Mesh->Polygons.insert(job.Mesh->Polygons.end(), std::make_move_iterator(job.Polygons.begin()),
                                      std::make_move_iterator(job.Polygons.end()));
            if (job.Source != SIZE_MAX)
                m_File.Sources.Brushes[job.Source].Bounds = job.Mesh->ComputeBounds();
        }
        for (CMesh* mesh : m_DetailMeshes)
            mesh->ComputeBounds();
        m_Jobs.clear();
        m_DetailMeshes.clear();
    }

private:
    CMapFile& m_File;
    const CMapFile::TextureSizeLookup& m_Lookup;
    std::map<std::string, TextureEntry> m_Textures;
    std::vector<MapBrushRole> m_Roles;  // of every brush, in file order
    std::vector<MapBuiltBrush> m_Built; // of every brush that makes something, in file order
    size_t m_NextRole = 0;
    size_t m_NextBuilt = 0;
    std::deque<PolygonJob> m_Jobs;      // a deque: a planned job stays where it is while more are planned
    std::vector<CMesh*> m_DetailMeshes; // kept detail meshes, measured once their polygons are in
};

std::string Lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string DisplayName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

namespace
{
// A level with a million broken brushes would print a line for each: the first few say what is wrong, a
// count the rest. Errors are all kept.
void LimitWarnings(std::vector<MapDiagnostic>& diagnostics, int32_t skippedBrushes)
{
    size_t warnings = 0;
    const auto hidden =
        std::remove_if(diagnostics.begin(), diagnostics.end(),
                       [&warnings](const MapDiagnostic& d)
                       { return d.Severity == MAP_WARNING && ++warnings > MAP_SHOWN_WARNINGS; });
    diagnostics.erase(hidden, diagnostics.end());
    if (warnings > MAP_SHOWN_WARNINGS)
        diagnostics.push_back(
            {MAP_WARNING, 0,
             std::to_string(warnings - MAP_SHOWN_WARNINGS) + " more warnings not shown" +
                 (skippedBrushes > 0 ? " (" + std::to_string(skippedBrushes) + " brushes skipped in all)"
                                     : std::string())});
}
} // namespace

bool CMapFile::LoadFromMemory(std::string_view text, const TextureSizeLookup& lookup)
{
    Scene = SceneLists();
    Diagnostics.clear();
    Statistics = MapImportStatistics();
    Sources = MapSources();

    try
    {
        MapDocument document = ParseMapText(text);
        Diagnostics = std::move(document.Diagnostics);
        if (document.Failed)
        {
            LimitWarnings(Diagnostics, 0);
            return false;
        }
        CSceneBuilder builder(*this, lookup);
        builder.BuildBrushes(document.Entities, Threads);
        for (const MapEntity& entity : document.Entities)
            builder.AddEntity(entity);
        builder.FinishPolygons(Threads);
    }
    catch (const std::bad_alloc&)
    {
        Scene = SceneLists();
        Diagnostics.push_back({MAP_ERROR, 0, "out of memory"});
        return false;
    }
    std::stable_sort(Diagnostics.begin(), Diagnostics.end(),
                     [](const MapDiagnostic& a, const MapDiagnostic& b) { return a.Line < b.Line; });
    LimitWarnings(Diagnostics, Statistics.SkippedBrushes);
    return true;
}

namespace
{
// Why the level at `path` cannot be read as text, or empty when it can be opened. Only a regular
// file is opened: a folder fails while it is read, a device never ends and a FIFO blocks in open.
std::string RefuseUnreadable(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return "the file does not exist";
    if (error)
        return "cannot read the file: " + error.message();
    if (status.type() == std::filesystem::file_type::directory)
        return "is a folder, not a level";
    if (status.type() != std::filesystem::file_type::regular)
        return "is not a regular file";
    return {};
}

// The whole file in one allocation of its size, so a large level costs its size once and not the
// doublings of a growing string.
bool ReadWholeFile(const std::filesystem::path& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamoff size = file.tellg();
    if (size < 0)
        return false;
    text.resize(static_cast<size_t>(size));
    file.seekg(0);
    file.read(text.data(), size);
    return file.gcount() == size;
}
} // namespace

bool CMapFile::Load(const std::filesystem::path& path)
{
    const auto fail = [this](std::string message)
    {
        Scene = SceneLists();
        Statistics = MapImportStatistics();
        Diagnostics = {{MAP_ERROR, 0, std::move(message)}};
        return false;
    };
    if (std::string problem = RefuseUnreadable(path); !problem.empty())
        return fail(std::move(problem));
    std::string text;
    try
    {
        if (!ReadWholeFile(path, text))
            return fail("cannot read the file");
    }
    catch (const std::bad_alloc&)
    {
        return fail("out of memory while reading the file");
    }
    catch (const std::exception&)
    {
        // The stream library reports some read errors by throwing, whatever its exception mask.
        return fail("cannot read the file");
    }
    const std::filesystem::path directory = path.parent_path();
    return LoadFromMemory(text,
                          [&directory](const std::string& name) { return FindTextureSize(directory, name); });
}

std::optional<ImageSize> FindTextureSize(const std::filesystem::path& directory,
                                         const std::string& textureName)
{
    // A zero byte would end the path early when it reaches the system, so a different file could
    // be named.
    if (textureName.empty() || textureName.find('\0') != std::string::npos)
        return std::nullopt;
    const std::filesystem::path relative(textureName);
    // Joining a rooted path to a folder with "/" can replace the folder. The separate root tests
    // catch forms that Windows does not count as absolute, such as "C:name" or "\name".
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    // Compares whole components, so a name such as "a..b" is still looked up.
    for (const auto& part : relative)
        if (part == "..")
            return std::nullopt;
    // For "Wall" the order is Wall.png, Wall.tga, wall.png, wall.tga in the level's directory,
    // then the same four in "textures". The first image with a readable size wins.
    const std::string names[2] = {textureName, Lowercase(textureName)};
    for (const std::filesystem::path& folder : {directory, directory / "textures"})
        for (const std::string& name : names)
            for (const char* extension : {".png", ".tga"})
            {
                // With an error code, is_regular_file reports trouble as false instead of
                // throwing, and the search moves on.
                std::error_code error;
                const std::filesystem::path candidate = folder / (name + extension);
                if (std::filesystem::is_regular_file(candidate, error))
                    if (std::optional<ImageSize> size = ReadImageFileSize(candidate))
                        return size;
            }
    return std::nullopt;
}

bool IsMapFilePath(const std::string& path)
{
    // The length test comes first because size() - 4 would wrap around for shorter paths.
    return path.size() >= 4 && Lowercase(path.substr(path.size() - 4)) == ".map";
}

bool LoadMapScene(const std::string& path, SceneLists& scene, COutputSink* sink,
                  std::vector<MapDiagnostic>* diagnostics, MapSources* sources, int32_t threads)
{
    CMapFile file;
    file.Threads = threads;
    const bool loaded = file.Load(path);
    if (sink != nullptr)
    {
        const std::string name = DisplayName(path);
        for (const MapDiagnostic& diagnostic : file.Diagnostics)
        {
            const bool error = diagnostic.Severity == MAP_ERROR;
            const std::string where =
                diagnostic.Line > 0 ? name + " " + diagnostic.Text() : name + ": " + diagnostic.Message;
            sink->Write(PANE_GENERAL, error ? OUT_RED : 0, true, "%s: %s", error ? "Error" : "Warning",
                        where.c_str());
        }
    }
    if (diagnostics != nullptr)
        *diagnostics = file.Diagnostics;
    if (!loaded)
        return false;
    // Numbers the parser took can still give brush corners the stages cannot compute with.
    if (const std::string problem = FindUnusableCoordinate(file.Scene.Meshes); !problem.empty())
    {
        if (sink != nullptr)
            sink->Write(PANE_GENERAL, OUT_RED, true, "Error: %s: %s", DisplayName(path).c_str(),
                        problem.c_str());
        if (diagnostics != nullptr)
            diagnostics->push_back({MAP_ERROR, 0, problem});
        return false;
    }
    // Said here, where the designer can act on it: the stages would only report an empty input.
    if (file.Scene.Meshes.empty())
    {
        const char* problem = "the level has no brushes that make geometry; there is nothing to compile";
        if (sink != nullptr)
            sink->Write(PANE_GENERAL, OUT_RED, true, "Error: %s: %s", DisplayName(path).c_str(), problem);
        if (diagnostics != nullptr)
            diagnostics->push_back({MAP_ERROR, 0, problem});
        return false;
    }
    scene = std::move(file.Scene);
    if (sources != nullptr)
        *sources = std::move(file.Sources);
    return true;
}
