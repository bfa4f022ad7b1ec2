#pragma once

#include <cstddef>

namespace testsupport
{

/** Counts heap allocations made on the calling thread while alive. The test
    binary replaces the global operator new to feed it. */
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

} // namespace testsupport
