// The tree model: ownership, growth, the point and polygon queries and the PVS buffer. The queries walk the
// tree with loops or an explicit stack, never recursion, so that a degenerate tree thousands of nodes deep
// cannot exhaust the worker's stack.

#include "bsp/BSPTree.h"

#include "core/Status.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

std::unique_ptr<CBSPPolygon> CBSPPolygon::MakeCopy(const CPolygon& source)
{
    std::unique_ptr<CBSPPolygon> copy(new (std::nothrow) CBSPPolygon);
    if (!copy || !copy->CopyFrom(source))
        return nullptr;
    return copy;
}

int32_t CBSPPolygon::SplitWithBuildFields(const CPlane& plane, CBSPPolygon* front, CBSPPolygon* back)
{
    const int32_t status = SplitWithAttributes(plane, front, back);
    if (IsFailure(status))
        return status;
    for (CBSPPolygon* part : {front, back})
    {
        if (!part)
            continue;
        part->UsedAsSplitter = UsedAsSplitter;
        part->SourceIndex = SourceIndex;
        part->PlaneIndex = PlaneIndex;
    }
    return status;
}

CBSPPolygonList::CBSPPolygonList(CBSPPolygonList&& other) noexcept
    : m_Head(other.m_Head), m_Count(other.m_Count)
{
    other.m_Head = nullptr;
    other.m_Count = 0;
}

CBSPPolygonList& CBSPPolygonList::operator=(CBSPPolygonList&& other) noexcept
{
    if (this != &other)
    {
        Clear();
        m_Head = other.m_Head;
        m_Count = other.m_Count;
        other.m_Head = nullptr;
        other.m_Count = 0;
    }
    return *this;
}

void CBSPPolygonList::PushFront(std::unique_ptr<CBSPPolygon> polygon)
{
    CBSPPolygon* p = polygon.release();
    p->Next = m_Head;
    m_Head = p;
    ++m_Count;
}

std::unique_ptr<CBSPPolygon> CBSPPolygonList::PopFront()
{
    if (!m_Head)
        return nullptr;
    std::unique_ptr<CBSPPolygon> p(m_Head);
    m_Head = p->Next;
    p->Next = nullptr;
    --m_Count;
    return p;
}

void CBSPPolygonList::Clear()
{
    while (m_Head)
        PopFront();
}

int32_t BSPPortal::SplitPortal(const CPlane& plane, BSPPortal* front, BSPPortal* back)
{
    const int32_t status = Split(plane, front, back);
    if (IsFailure(status))
        return status;
    for (BSPPortal* part : {front, back})
    {
        if (!part)
            continue;
        part->OwnerNode = OwnerNode;
        part->Leaf[0] = Leaf[0];
        part->Leaf[1] = Leaf[1];
    }
    return status;
}

void BSPLeaf::AddPolygons(const CBSPPolygon* list)
{
    Bounds.Reset();
    // Leaves usually list a handful of faces, where a linear search is cheapest; a non-split tree can pile
    // many fragments of few sources into one leaf, so past a few dozen entries a set takes over.
    constexpr size_t kLinearLimit = 32;
    std::unordered_set<int32_t> present;
    for (const CBSPPolygon* p = list; p; p = p->Next)
    {
        const int32_t index = p->SourceIndex;
        bool known;
        if (PolygonIndices.size() <= kLinearLimit && present.empty())
            known = std::find(PolygonIndices.begin(), PolygonIndices.end(), index) != PolygonIndices.end();
        else
        {
            if (present.empty())
                present.insert(PolygonIndices.begin(), PolygonIndices.end());
            known = present.count(index) != 0;
        }
        if (!known)
        {
            PolygonIndices.push_back(index);
            if (!present.empty())
                present.insert(index);
        }
        p->AddToBounds(Bounds);
    }
}

CBSPTree::CBSPTree() = default;

CBSPTree::~CBSPTree()
{
    Clear();
}

void CBSPTree::Clear()
{
    Polygons.clear();
    Nodes.clear();
    Leaves.clear();
    Planes.clear();
    Portals.clear();
    DiscardedPolygons.clear();
    IllegalFragments.clear();
    PVSData.reset();
    BuildList.Clear();
    PolygonCounter = 0;
    PVSDataSize = 0;
}

namespace
{
template <class T> bool AppendNew(std::vector<std::unique_ptr<T>>& array)
{
    try
    {
        array.push_back(std::make_unique<T>());
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

template <class T> int32_t AppendOwned(std::vector<std::unique_ptr<T>>& array, std::unique_ptr<T> object)
{
    try
    {
        array.push_back(std::move(object));
        return static_cast<int32_t>(array.size()) - 1;
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
}

template <class T> T* At(const std::vector<std::unique_ptr<T>>& array, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= array.size())
        return nullptr;
    return array[static_cast<size_t>(index)].get();
}
} // namespace

bool CBSPTree::AddNode()
{
    return AppendNew(Nodes);
}

bool CBSPTree::AddLeaf()
{
    return AppendNew(Leaves);
}

bool CBSPTree::AddPlane()
{
    return AppendNew(Planes);
}

int32_t CBSPTree::AddPolygon(std::unique_ptr<CBSPPolygon> polygon)
{
    return AppendOwned(Polygons, std::move(polygon));
}

int32_t CBSPTree::AddPortal(std::unique_ptr<BSPPortal> portal)
{
    return AppendOwned(Portals, std::move(portal));
}

BSPNode* CBSPTree::GetNode(int32_t index) const
{
    return At(Nodes, index);
}

BSPLeaf* CBSPTree::GetLeaf(int32_t index) const
{
    return At(Leaves, index);
}

CPlane* CBSPTree::GetPlane(int32_t index) const
{
    return At(Planes, index);
}

CBSPPolygon* CBSPTree::GetPolygon(int32_t index) const
{
    return At(Polygons, index);
}

BSPPortal* CBSPTree::GetPortal(int32_t index) const
{
    return At(Portals, index);
}

int32_t CBSPTree::FindLeaf(const Vector3& point) const
{
    if (Nodes.empty())
        return BSP_SOLID; // a tree of a scene without world polygons
    int32_t node = 0;
    for (;;)
    {
        const BSPNode& n = *Nodes[static_cast<size_t>(node)];
        int32_t child;
        if (Planes[static_cast<size_t>(n.PlaneIndex)]->ClassifyPoint(point) == CLASSIFY_BACK)
        {
            if (n.Back == BSP_SOLID)
                return BSP_SOLID;
            child = n.Back;
        }
        else
            child = n.Front;
        if (child < 0)
            return BSPChildToLeaf(child);
        node = child;
    }
}

namespace
{
// PolygonTouchesSolid with the caller's stack, so that a loop over many polygons allocates it once.
bool TouchesSolid(const CBSPTree& tree, const CPolygonBase& polygon, int32_t node,
                  std::vector<int32_t>& pending)
{
    // The recursive definition visits the front subtree before the back subtree and stops at the first
    // solid hit; a depth-first walk with the back child pushed below the front child gives the same answer.
    pending.clear();
    pending.push_back(node);
    while (!pending.empty())
    {
        const BSPNode& n = *tree.Nodes[static_cast<size_t>(pending.back())];
        pending.pop_back();
        switch (polygon.Classify(*tree.Planes[static_cast<size_t>(n.PlaneIndex)]))
        {
        case CLASSIFY_FRONT:
            if (n.Front >= 0)
                pending.push_back(n.Front);
            break;
        case CLASSIFY_BACK:
            if (n.Back == BSP_SOLID)
                return true;
            if (n.Back >= 0)
                pending.push_back(n.Back);
            break;
        default: // on the plane or spanning: both sides
            if (n.Back == BSP_SOLID)
                return true;
            if (n.Back >= 0)
                pending.push_back(n.Back);
            if (n.Front >= 0)
                pending.push_back(n.Front);
            break;
        }
    }
    return false;
}
} // namespace

bool CBSPTree::PolygonTouchesSolid(const CPolygonBase* polygon, int32_t node) const
{
    if (!polygon || !GetNode(node))
        return false;
    std::vector<int32_t> pending;
    return TouchesSolid(*this, *polygon, node, pending);
}

bool CBSPTree::AnyPolygonTouchesSolid(const CBSPTree& other) const
{
    if (!GetNode(0))
        return false;
    std::vector<int32_t> pending;
    for (const std::unique_ptr<CBSPPolygon>& p : other.Polygons)
        if (p && TouchesSolid(*this, *p, 0, pending))
            return true;
    return false;
}

void CBSPTree::DiscardPolygons(CBSPPolygonList& list)
{
    // The list owns its polygons, so none of them can already be in DiscardedPolygons.
    while (std::unique_ptr<CBSPPolygon> p = list.PopFront())
    {
        try
        {
            DiscardedPolygons.push_back(std::move(p));
        }
        catch (const std::bad_alloc&)
        {
            // Nowhere to file it: freeing it now is the only way not to leak it.
        }
    }
}

int32_t CBSPTree::SetPVSData(const uint8_t* data, uint32_t length, bool compressed)
{
    PVSData.reset();
    PVSDataSize = 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
    if (!buffer)
        return ERROR_OUT_OF_MEMORY;
    if (length != 0)
        std::memcpy(buffer.get(), data, length);
    PVSData = std::move(buffer);
    PVSDataSize = length;
    PVSCompressed = compressed ? 1 : 0;
    return RESULT_OK;
}

void CBSPTree::AdoptPVSData(std::unique_ptr<uint8_t[]> data, uint32_t length, bool compressed)
{
    PVSData = std::move(data);
    PVSDataSize = PVSData ? length : 0;
    PVSCompressed = compressed ? 1 : 0;
}
