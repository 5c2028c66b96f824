/*
 * Writes a tree's portals as PRT1 text: one pass counts them for the header and a second formats a
 * line for each.
 */
#include "files/PortalFile.h"

#include "bsp/BSPTree.h"
#include "files/TextFileOutput.h"

std::string FormatPortalFile(const CBSPTree& tree)
{
    // Null slots are left out of this count because the loop below writes no line for them; the
    // header must equal the number of lines.
    int32_t count = 0;
    for (const auto& portal : tree.Portals)
        count += portal ? 1 : 0;
    std::string text = "PRT1\n" + std::to_string(tree.GetLeafCount()) + "\n" + std::to_string(count) + "\n";
    for (const auto& portal : tree.Portals)
    {
        if (!portal)
            continue;
        text += std::to_string(portal->VertexCount) + " " + std::to_string(portal->Leaf[0]) + " " +
                std::to_string(portal->Leaf[1]);
        for (const Vertex& vertex : portal->VertexSpan())
            text += " (" + FormatFloat(vertex.Position.x) + " " + FormatFloat(vertex.Position.y) + " " +
                    FormatFloat(vertex.Position.z) + ")";
        text += "\n";
    }
    return text;
}

bool WritePortalFile(const std::string& path, const CBSPTree& tree)
{
    return WriteTextFile(path, FormatPortalFile(tree));
}
