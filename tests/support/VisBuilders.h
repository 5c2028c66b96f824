#pragma once

// Builders for the portal and visibility tests: hand-made trees with known portals, and full
// compiles of generated levels through the compiler.

#include "bsp/BSPTree.h"
#include "contracts/CompileSettings.h"
#include "contracts/SceneLists.h"
#include "core/Plane.h"
#include "driver/Compiler.h"

#include <functional>
#include <memory>
#include <vector>

class COutputSink;

// A node description for MakeTree: plane and the two child values (BSP_SOLID, a node index, or a
// leaf child value from BSPLeafToChild).
struct NodeSpec
{
    CPlane Plane;
    int32_t Front;
    int32_t Back;
};

// A tree with one plane per entry of nodes, in order, leafCount empty leaves and the given bounds on
// the root node (the box portal squares are made to cover). Nothing else is set.
std::unique_ptr<CBSPTree> MakeTree(const std::vector<NodeSpec>& nodes, int32_t leafCount,
                                   const CBounds& rootBounds);

// Four leaves around the origin (box -10..10):
//   node 0: x = 0 (normal +x), front node 1, back node 2
//   node 1: z = 0 (+z), front leaf 0, back node 3
//   node 3: y = 0 (+y), front leaf 1, back solid
//   node 2: y = 0 (+y), front leaf 2, back node 4
//   node 4: y = 0 (-y), front leaf 3, back solid
// Leaf 0 is x > 0, z > 0; leaf 1 x > 0, z < 0, y > 0; leaf 2 x < 0, y > 0; leaf 3 x < 0, y < 0.
std::unique_ptr<CBSPTree> MakeFourLeafTree();

// The tree of a compile of scene with the given options (stages not named keep their defaults;
// TJR off). sink may be null. The compiler keeps the tree; it is returned for the test to read.
std::unique_ptr<CCompiler> CompileScene(std::function<SceneLists()> makeScene, const OptionsPVS& pvs,
                                        int32_t threads = 1, COutputSink* sink = nullptr,
                                        bool portals = true);
