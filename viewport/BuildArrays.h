// Working arrays of mesh uploads and overlays that live from one build to the next: helpers
// that size them without copying or writing what the build is about to overwrite. On these
// machines the first touch of a fresh 4 KiB page costs about 10 µs, so large arrays are
// reused rather than allocated again, and a new large block is advised huge pages.
#pragma once

#include "geometry/MemoryAdvice.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kr {

// Leaves the entries of a vector it grows unwritten (value-initialising them would write every
// page before the build does): only for entries a build writes before it reads them.
template <typename T>
struct UnwrittenAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <typename U>
    UnwrittenAllocator(const UnwrittenAllocator<U> &) noexcept
    {
    }
    template <typename U>
    void construct(U *at) noexcept
    {
        ::new (static_cast<void *>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

// Hands `array` back to `into`, or lets it go when the build used less than a quarter of it.
template <typename Array>
void giveBack(Array &array, Array &into)
{
    if (size_t(array.size()) * 4 < size_t(array.capacity()))
        array = Array();
    into.swap(array);
}

// Makes room for `count` entries in an array whose contents are about to be overwritten: a
// larger block is taken with nothing copied into it, and advised huge pages before its first
// write.
template <typename Array>
void makeRoom(Array &array, size_t count)
{
    if (count <= size_t(array.capacity()))
        return;
    array = Array();
    array.reserve(count);
    adviseHugePages(array.data(), count * sizeof(*array.data()));
}

// `count` entries, their old contents let go (makeRoom), value-initialised or `value`.
template <typename Array>
void sizeAfresh(Array &array, size_t count)
{
    makeRoom(array, count);
    array.resize(count);
}
template <typename Array, typename Value>
void fillAfresh(Array &array, size_t count, const Value &value)
{
    makeRoom(array, count);
    array.assign(count, value);
}

// Grows `array` to `count` entries keeping its contents; a larger block gets a quarter more
// room than asked, so that arrays growing edit by edit are not copied every time.
template <typename Array>
void growTo(Array &array, size_t count)
{
    if (count > size_t(array.capacity())) {
        Array larger;
        larger.reserve(count + count / 4);
        adviseHugePages(larger.data(), (count + count / 4) * sizeof(*larger.data()));
        larger.insert(larger.end(), array.begin(), array.end());
        array.swap(larger);
    }
    array.resize(count);
}

// Rows kept in one list, each with its start, end and limit of room per owner: drops the
// rows of the owners from `count` on and returns where the remaining rows' room ends (the
// entries after it belong to no row any more).
inline size_t dropRowsFrom(int count, std::vector<int> &start, std::vector<int> &end,
                           std::vector<int> &limit)
{
    for (std::vector<int> *array : {&start, &end, &limit})
        array->resize(size_t(count));
    int used = 0;
    for (const int rowLimit : limit)
        used = std::max(used, rowLimit);
    return size_t(used);
}

} // namespace kr
