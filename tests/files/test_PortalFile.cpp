/*
 * Checks the text form of a tree's portals, first on small trees put together by hand with the
 * exact text expected, then on a compiled level whose written file is parsed again. The text
 * starts with a magic word, the leaf count and the portal count, followed by one line for each
 * portal in tree order. A line gives the vertex count, the two leaves and the points in brackets.
 */
#include "files/PortalFile.h"

#include "bsp/BSPTree.h"
#include "driver/Compiler.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{

// Sets positions and leaves only. AddVertices must come first, as the loop writes into the
// vertices it makes room for.
std::unique_ptr<BSPPortal> MakePortal(std::initializer_list<Vector3> points, int32_t front, int32_t back)
{
    auto portal = std::make_unique<BSPPortal>();
    portal->AddVertices(static_cast<int32_t>(points.size()));
    int32_t i = 0;
    for (const Vector3& p : points)
        portal->Vertices[i++].Position = p;
    portal->Leaf[0] = front;
    portal->Leaf[1] = back;
    return portal;
}

} // namespace

TEST(PortalFile, TextListsLeavesPortalsAndPoints)
{
    CBSPTree tree;
    for (int i = 0; i < 3; ++i)
        tree.AddLeaf();
    tree.AddPortal(MakePortal({{0, 0, 0}, {0, 64, 0}, {0, 64, 32.5f}, {0, 0, 32.5f}}, 0, 1));
    // The leaves are written as Leaf[0] then Leaf[1] without sorting, so this portal must give "2
    // 1".
    tree.AddPortal(MakePortal({{-8, 1, 2}, {-8, 3, 2}, {-8, 1, 0.25f}}, 2, 1));
    EXPECT_EQ(FormatPortalFile(tree), "PRT1\n3\n2\n"
                                      "4 0 1 (0 0 0) (0 64 0) (0 64 32.5) (0 0 32.5)\n"
                                      "3 2 1 (-8 1 2) (-8 3 2) (-8 1 0.25)\n");
    CBSPTree empty;
    EXPECT_EQ(FormatPortalFile(empty), "PRT1\n0\n0\n");
}

TEST(PortalFile, CompiledRoomsWriteEveryPortalOfTheTree)
{
    std::string world = MapRoomBrushes({0, 0, 0}, {256, 256, 128}, 16);
    // The partition ends at y 200 while the room reaches y 256, which leaves a 56-unit passage and
    // so gives the tree portals to write.
    world += MapBoxBrush({96, 0, 0}, {112, 200, 128}); // a partition with an opening
    const std::string level = MapEntityText({{"classname", "worldspawn"}}, world);
    CCompiler compiler;
    SetMapTextLoader(compiler, level);
    compiler.SetFileName("rooms.map");
    ASSERT_TRUE(compiler.Run());
    const CBSPTree& tree = *compiler.GetTree();
    ASSERT_GT(tree.GetPortalCount(), 0);

    CScratchDir dir;
    ASSERT_TRUE(WritePortalFile(dir.File("rooms.prt"), tree));
    std::istringstream in(CScratchDir::Read(dir.File("rooms.prt")));
    std::string magic;
    int32_t leaves = 0, portals = 0;
    in >> magic >> leaves >> portals;
    EXPECT_EQ(magic, "PRT1");
    EXPECT_EQ(leaves, tree.GetLeafCount());
    ASSERT_EQ(portals, tree.GetPortalCount());
    std::string line;
    // The extraction above stops before the line end of the third header line; this call consumes
    // it so that the loop starts on the first portal.
    std::getline(in, line);
    for (int32_t k = 0; k < portals; ++k)
    {
        SCOPED_TRACE(k);
        ASSERT_TRUE(std::getline(in, line));
        std::istringstream fields(line);
        int32_t count = 0, front = -1, back = -1;
        fields >> count >> front >> back;
        // Line k is compared with portal k, so the file must keep the tree's order.
        const BSPPortal& portal = *tree.Portals[static_cast<size_t>(k)];
        EXPECT_EQ(count, portal.VertexCount);
        EXPECT_EQ(front, portal.Leaf[0]);
        EXPECT_EQ(back, portal.Leaf[1]);
        EXPECT_TRUE(front >= 0 && front < leaves && back >= 0 && back < leaves);
        int32_t points = 0;
        for (char c : line)
            points += c == '(' ? 1 : 0;
        EXPECT_EQ(points, count);
    }
    // Nothing but an empty line may follow the last portal, which catches a count smaller than the
    // lines written.
    EXPECT_FALSE(std::getline(in, line) && !line.empty());
}
