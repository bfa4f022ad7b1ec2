#pragma once

#include <cstddef>

namespace testsupport
{

/** Counts heap allocations made on the calling thread while alive: every call
    of malloc, calloc, realloc, posix_memalign, aligned_alloc and the operator
    new family, in any library. The test binary interposes the allocator (or,
    under a sanitizer, hooks the sanitizer's) to feed it. In a build where the
    counter cannot see malloc, constructing one fails the running test: an
    allocation test that cannot fail refuses to run. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const;

private:
    std::size_t startCount;
    bool wasCounting;
};

/** True when a malloc on this thread reaches the counter. */
bool allocationCounterSeesMalloc();

} // namespace testsupport
