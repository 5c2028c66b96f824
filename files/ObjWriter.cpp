// Material colours for untextured viewers are derived from the texture name (a small hash), so neighbouring
// surfaces with different textures are told apart even without the images; the same name always gives the
// same colour.

#include "files/ObjWriter.h"

#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "core/Texture.h"
#include "files/TextFileOutput.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

namespace
{

// Turns the polygons of a scene or tree into Wavefront object and material text. MakeObjInput
// gathers pointers to the polygons worth writing, and CObjText appends them group by group for
// FormatObj, with ObjCounts serving both as the report and as the running vertex number. FormatMtl
// derives its names through the same MaterialOf function, so the materials used in one text are
// defined in the other. WriteObj formats both from one ObjInput and stores them side by side.
constexpr const char* kDefaultMaterial = "kestrin_default";
constexpr const char* kPortalMaterial = "kestrin_portal";
constexpr const char* kIllegalMaterial = "kestrin_illegal";

// An index outside the table, such as -1, gives the default material instead of failing.
std::string MaterialOf(const ObjInput& input, const CPolygon& polygon)
{
    const int32_t index = polygon.TextureIndex;
    if (index < 0 || static_cast<size_t>(index) >= input.TextureNames.size())
        return kDefaultMaterial;
    return ObjMaterialName(input.TextureNames[static_cast<size_t>(index)]);
}

bool HasImageExtension(const std::string& name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png" || extension == ".tga" || extension == ".jpg" || extension == ".jpeg" ||
           extension == ".bmp" || extension == ".dds";
}

class CObjText
{
public:
    CObjText(const ObjInput& input, ObjCounts& counts) : m_Input(input), m_Counts(counts) {}

    void Group(const char* name, const std::vector<const CPolygon*>& polygons, int32_t& faces)
    {
        if (polygons.empty())
            return;
        Text += std::string("g ") + name + "\n";
        // Starts empty, which no material name is, so each group opens with its own "usemtl".
        // After that only a change writes one: materials A, A, B, A give three lines.
        std::string current;
        for (const CPolygon* polygon : polygons)
        {
            const std::string material = MaterialOf(m_Input, *polygon);
            if (material != current)
            {
                Text += "usemtl " + material + "\n";
                current = material;
            }
            Face(*polygon, true);
            ++faces;
        }
    }

    void Group(const char* name, const char* material, const std::vector<const CPolygonBase*>& polygons,
               int32_t& faces)
    {
        if (polygons.empty())
            return;
        Text += std::string("g ") + name + "\nusemtl " + material + "\n";
        for (const CPolygonBase* polygon : polygons)
        {
            Face(*polygon, false);
            ++faces;
        }
    }

    std::string Text;

private:
    void Face(const CPolygonBase& polygon, bool textured)
    {
        // Wavefront indices start at 1 and run through the whole file, not per face. If a textured
        // quad is followed by a portal triangle, the triangle is written as "f 5//5 6//6 7//7".
        const int32_t first = m_Counts.Vertices + 1;
        for (const Vertex& v : polygon.VertexSpan())
        {
            Text += "v " + FormatFloat(v.Position.x) + " " + FormatFloat(v.Position.y) + " " +
                    FormatFloat(v.Position.z) + "\n";
            Text += "vn " + FormatFloat(v.Normal.x) + " " + FormatFloat(v.Normal.y) + " " +
                    FormatFloat(v.Normal.z) + "\n";
            if (textured)
                Text += "vt " + FormatFloat(v.tu) + " " + FormatFloat(1.0f - v.tv) + "\n";
        }
        // The lines above come from VertexSpan but the numbering advances by VertexCount. The two
        // must agree, or later faces would refer to the wrong vertices.
        m_Counts.Vertices += polygon.VertexCount;
        Text += "f";
        for (int32_t i = 0; i < polygon.VertexCount; ++i)
        {
            const std::string vertex = std::to_string(first + i);
            const std::string normal = vertex; // one "vn" per "v": the same numbering
            if (textured)
                Text += " " + vertex + "/" + std::to_string(m_TexCoords + i + 1) + "/" + normal;
            else
                Text += " " + vertex + "//" + normal;
        }
        // Untextured faces write no "vt" lines, so texture coordinates need a counter of their
        // own; the vertex number would run ahead of them.
        if (textured)
            m_TexCoords += polygon.VertexCount;
        Text += "\n";
        ++m_Counts.Faces;
    }

    const ObjInput& m_Input;
    ObjCounts& m_Counts;
    int32_t m_TexCoords = 0;
};

// The set keeps each name once and in sorted order, so the material text does not depend on
// polygon order.
std::set<std::string> UsedMaterials(const ObjInput& input)
{
    std::set<std::string> used;
    for (const auto* list : {&input.Geometry, &input.Detail})
        for (const CPolygon* polygon : *list)
            used.insert(MaterialOf(input, *polygon));
    if (!input.Portals.empty())
        used.insert(kPortalMaterial);
    if (!input.Illegal.empty())
        used.insert(kIllegalMaterial);
    return used;
}

std::string Colour(const std::string& name)
{
    if (name == kPortalMaterial)
        return "0 1 0";
    if (name == kIllegalMaterial)
        return "1 0 0";
    if (name == kDefaultMaterial)
        return "1 1 1";
    uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : name)
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    // Maps a byte to the range 0.35 to 0.95, which keeps generated colours away from black: 0
    // gives 0.35 and 255 gives 0.95. The three lowest bytes of the hash become red, green and
    // blue.
    auto channel = [](uint32_t bits)
    { return FormatFloat(0.35f + 0.6f * static_cast<float>(bits & 0xFF) / 255.0f); };
    return channel(hash) + " " + channel(hash >> 8) + " " + channel(hash >> 16);
}

} // namespace

ObjInput MakeObjInput(const SceneLists& scene, const CBSPTree* tree, bool geometryFromTree)
{
    ObjInput input;
    // A null texture still takes a slot with an empty name. Skipping it would shift the names that
    // polygons look up by index.
    for (const auto& texture : scene.Textures)
        input.TextureNames.push_back(texture ? texture->Name : std::string());
    auto usable = [](const CPolygonBase* polygon) { return polygon != nullptr && polygon->VertexCount >= 3; };
    if (geometryFromTree && tree != nullptr)
    {
        for (const auto& polygon : tree->Polygons)
            if (usable(polygon.get()) && !polygon->Removed)
                input.Geometry.push_back(polygon.get());
    }
    for (const auto& mesh : scene.Meshes)
    {
        // Brush meshes are passed over when the tree has supplied the geometry, or the same
        // surfaces could be written twice. Without a tree the flag has no effect and the brushes
        // are used.
        if (!mesh || (geometryFromTree && tree != nullptr && mesh->IsBrush()))
            continue;
        auto& list = mesh->IsBrush() ? input.Geometry : input.Detail;
        for (const auto& polygon : mesh->Polygons)
            if (usable(polygon.get()))
                list.push_back(polygon.get());
    }
    if (tree != nullptr)
    {
        for (const auto& portal : tree->Portals)
            if (usable(portal.get()))
                input.Portals.push_back(portal.get());
        for (const auto& fragment : tree->IllegalFragments)
            if (usable(fragment.get()))
                input.Illegal.push_back(fragment.get());
    }
    return input;
}

std::string ObjMaterialName(const std::string& textureName)
{
    if (textureName.empty())
        return kDefaultMaterial;
    std::string name = textureName;
    // Whitespace and control characters would split the name or its line in the output text, so
    // "base wall" becomes "base_wall". The length does not change, so a non-empty name stays
    // non-empty.
    for (char& c : name)
        if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return name;
}

std::string FormatObj(const ObjInput& input, const std::string& materialLibrary, ObjCounts* counts)
{
    ObjCounts local;
    ObjCounts& out = counts != nullptr ? *counts : local;
    // The reset matters for more than the report: Face numbers vertices from this count, so a
    // leftover 4 would make the first face start at 5.
    out = ObjCounts();
    CObjText text(input, out);
    text.Text = "# Kestrin\nmtllib " + materialLibrary + "\n";
    text.Group("geometry", input.Geometry, out.GeometryFaces);
    text.Group("detail", input.Detail, out.DetailFaces);
    text.Group("portals", kPortalMaterial, input.Portals, out.PortalFaces);
    text.Group("illegal", kIllegalMaterial, input.Illegal, out.IllegalFaces);
    // FormatMtl walks the same set, so this equals its number of "newmtl" entries.
    out.Materials = static_cast<int32_t>(UsedMaterials(input).size());
    return std::move(text.Text);
}

std::string FormatMtl(const ObjInput& input)
{
    std::string text = "# Kestrin\n";
    // Holds converted names, because the loop below looks up material names and not the original
    // texture names.
    std::set<std::string> imageFor;
    for (const std::string& name : input.TextureNames)
        if (HasImageExtension(name))
            imageFor.insert(ObjMaterialName(name));
    for (const std::string& name : UsedMaterials(input))
    {
        text += "newmtl " + name + "\nKa 0 0 0\nKd " + Colour(name) + "\nKs 0 0 0\nd 1\nillum 1\n";
        if (imageFor.count(name) != 0)
            text += "map_Kd " + name + "\n";
        text += "\n";
    }
    return text;
}

bool WriteObj(const std::string& objPath, const ObjInput& input, ObjCounts* counts)
{
    std::filesystem::path library = std::filesystem::path(objPath).replace_extension(".mtl");
    // Only the file name goes into the "mtllib" line, since the two files share a directory:
    // "out/level.obj" refers to "level.mtl". The counts are filled here, even if writing fails
    // afterwards.
    const std::string obj = FormatObj(input, library.filename().string(), counts);
    // The library is written first, and if that fails the object file is not attempted. If only
    // the second write fails, the new library stays on disk.
    return WriteTextFile(library.string(), FormatMtl(input)) && WriteTextFile(objPath, obj);
}
