#pragma once

// Checked indexing with the 32-bit indices the tree and the stages use (everything inside a tree refers
// to other tree objects by int32_t). A negative or too large index is a programmer's mistake: asserted,
// never silently wrapped into a huge size_t.

#include <cassert>
#include <cstddef>
#include <cstdint>

// A non-negative 32- or 64-bit index or count as a size_t.
constexpr size_t Index(int64_t i)
{
    assert(i >= 0);
    return static_cast<size_t>(i);
}

// The element at index i of a container with size() and operator[] (i in [0, size())).
template <class Container> constexpr decltype(auto) At(Container& container, int64_t i)
{
    assert(i >= 0 && static_cast<size_t>(i) < container.size());
    return container[static_cast<size_t>(i)];
}
