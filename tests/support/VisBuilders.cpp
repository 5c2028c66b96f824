/*
 * Builds trees directly from node lists, or runs a whole compile on a scene made in memory, and
 * hands the caller ownership of the result.
 */
#include "tests/support/VisBuilders.h"

#include "core/Status.h"

std::unique_ptr<CBSPTree> MakeTree(const std::vector<NodeSpec>& nodes, int32_t leafCount,
                                   const CBounds& rootBounds)
{
    auto tree = std::make_unique<CBSPTree>();
    for (const NodeSpec& wanted : nodes)
    {
        tree->AddNode();
        tree->AddPlane();
        BSPNode& node = *tree->Nodes.back();
        *tree->Planes.back() = wanted.Plane;
        // Each pass adds one node and one plane, so node i uses plane i; children are stored as
        // given and may name later nodes.
        node.PlaneIndex = tree->GetPlaneCount() - 1;
        node.Front = wanted.Front;
        node.Back = wanted.Back;
    }
    for (int32_t l = 0; l < leafCount; ++l)
        tree->AddLeaf();
    // Without nodes there is no root, and rootBounds goes unused.
    if (!tree->Nodes.empty())
        tree->Nodes[0]->Bounds = rootBounds;
    return tree;
}

std::unique_ptr<CBSPTree> MakeFourLeafTree()
{
    const CPlane x(Vector3(1, 0, 0), 0.0f);
    const CPlane y(Vector3(0, 1, 0), 0.0f);
    // Node 4 is reached only with y at or below 0, so the flipped normal puts leaf 3 in front and
    // leaves solid behind.
    const CPlane negY(Vector3(0, -1, 0), 0.0f);
    const CPlane z(Vector3(0, 0, 1), 0.0f);
    return MakeTree({{x, 1, 2},
                     {z, BSPLeafToChild(0), 3},
                     {y, BSPLeafToChild(2), 4},
                     {y, BSPLeafToChild(1), BSP_SOLID},
                     {negY, BSPLeafToChild(3), BSP_SOLID}},
                    4, CBounds(Vector3(-10, -10, -10), Vector3(10, 10, 10)));
}

std::unique_ptr<CCompiler> CompileScene(std::function<SceneLists()> makeScene, const OptionsPVS& pvs,
                                        int32_t threads, COutputSink* sink, bool portals)
{
    auto compiler = std::make_unique<CCompiler>();
    // The loader captures makeScene by value because the compiler holding it outlives this call.
    // It ignores the file name, so no level file is read here.
    compiler->SetSceneLoader(
        [makeScene](const std::string&, SceneLists& scene)
        {
            scene = makeScene();
            return true;
        });
    OptionsTJR tjr;
    tjr.Enabled = false;
    compiler->SetOptions(SECTION_TJR, &tjr);
    OptionsPRT prt;
    prt.Enabled = portals;
    compiler->SetOptions(SECTION_PRT, &prt);
    compiler->SetOptions(SECTION_PVS, &pvs);
    compiler->SetThreadCount(threads);
    compiler->SetSink(sink);
    compiler->SetFileName("generated.vln");
    compiler->Run();
    return compiler;
}
