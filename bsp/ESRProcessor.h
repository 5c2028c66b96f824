#pragma once

// Exterior surface removal: the brushes are compiled into a throw-away tree, its portals show how the
// empty leaves connect, and a flood fill through them from a start position marks the reachable
// ("wet") leaves. The polygons of wet leaves, or of dry ones, are removed; the rest, unsplit, become the
// one mesh that replaces the brushes. From the default start far outside the level, removing wet
// surfaces strips the level's outer shell.

#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"
#include "contracts/StageProcessor.h"
#include "core/Vector3.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class CBSPTree;
class CRunContext;
class CMesh;
class COutputSink;

// What a flood fill reached, handed to CESRProcessor::FloodObserver while the scene tree still exists.
// Valid only during that call.
struct ESRFlood
{
    const CBSPTree* Tree = nullptr;       // the scene tree with its portals
    int32_t StartLeaf = -1;               // the leaf the flood began in; out of range when it flooded nothing
    std::span<const uint8_t> Wet;         // per leaf: 1 when the flood reached it
    std::span<const int32_t> EntryPortal; // per leaf: the portal the flood entered it through, else -1

    // The leaf holding point, or BSP_SOLID (the tree's point query: on a plane counts as in front).
    int32_t FindLeaf(const Vector3& point) const;
    // Whether the flood reached leaf `leaf` (false for an index out of range).
    bool IsWet(int32_t leaf) const;
    // The portals walked from the start leaf to `leaf`, in walking order: as few as the portal graph
    // allows. Empty for the start leaf, a dry leaf or an index out of range.
    std::vector<int32_t> PathTo(int32_t leaf) const;
};

class CESRProcessor : public CMeshStageProcessor<OptionsESR, ESRStatistics>
{
public:
    CESRProcessor();
    // Frees the mesh list only: the meshes belong to the scene, and the result to whoever took it (an
    // untaken result is freed).
    virtual ~CESRProcessor();
    CESRProcessor(const CESRProcessor&) = delete;
    CESRProcessor& operator=(const CESRProcessor&) = delete;

    // Compiles the meshes into a non-split scene tree, generates its portals, floods from the start that
    // Options.DeterminePos names (0 the custom point, 2 a point far outside every level; 1 is not
    // supported, and any other value floods nothing) and removes every input polygon that a leaf
    // matching Options.RemoveWet lists. The survivors, whole, in mesh and polygon order, become the
    // result. Reports three progress lines in the ESR pane and fills Statistics. Returns RESULT_OK with a
    // result; RESULT_CANCELLED without one when cancelled (no mark), when no start leaf was found, or
    // when every face would go (those with "Failure!" and an explanation); ERROR_OUT_OF_MEMORY or the
    // failing status of the tree build or the portal generation, e.g. ERROR_INVALID_ARGS for a mesh
    // without polygons ("Failure!"). The meshes themselves are never changed.
    int32_t Process();

    // Marks 1 in `wet` (one byte per leaf of tree) every leaf connected to leaf `leaf` through portals,
    // that leaf included. With `entryPortal` (one entry per leaf, -1 on entry) also records for each
    // newly reached leaf the portal it was reached through, breadth first, so that following them back
    // gives a shortest portal path. Nothing happens for a null tree or table, a tree without leaves or a
    // leaf index out of range. Iterative: the size of the level does not matter.
    static void FloodLeaf(const CBSPTree* tree, uint8_t* wet, int32_t leaf, int32_t* entryPortal = nullptr);

    // Optional: called once the flood has run, before the marking, with what it reached (leak tracing).
    // Not called when the stage ends before the flood (failed build, no start leaf, cancellation).
    std::function<void(const ESRFlood&)> FloodObserver;

private:
    // The steps of Process, in order; an allocation failure escapes to it.
    // Fills PreProcessPolygons, then builds the non-split scene tree of the meshes: the status of
    // the first failing AddPolygons, else of Compile.
    int32_t BuildSceneTree(std::unique_ptr<CBSPTree>& tree);
    // The portals of tree, by a portal processor of its own (no sink).
    int32_t BuildScenePortals(CBSPTree& tree) const;
    // The leaf the flood starts in as Options.DeterminePos names it (-1: none). When the stage
    // cannot go on, refusal is set to the explanation GiveUp shows.
    int32_t FindStartLeaf(const CBSPTree& tree, const char*& refusal) const;
    // Floods from leaf start, tells FloodObserver, and marks Removed every polygon of a leaf that
    // matches Options.RemoveWet.
    void FloodAndMark(CBSPTree& tree, int32_t start) const;
    // "Failure!" and a blue explanation on the progress line; RESULT_CANCELLED.
    int32_t GiveUp(const char* message) const;
};
