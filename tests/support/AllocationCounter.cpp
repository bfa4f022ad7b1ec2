#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <malloc.h> // memalign, pvalloc
#include <new>

// Every heap allocation of the process goes through malloc and its relatives:
// JUCE's buffers call them directly, and operator new (libstdc++'s, and the
// aligned forms) calls them too. Counting them therefore counts every
// allocation, whatever library makes it.
//
// - Under AddressSanitizer or ThreadSanitizer the sanitizer owns malloc; its
//   allocator calls __sanitizer_malloc_hook for every allocation it makes.
// - Otherwise this binary defines malloc, calloc, realloc, free,
//   posix_memalign, aligned_alloc, memalign, valloc and pvalloc itself; the
//   dynamic linker binds every library's calls to them, and they forward to
//   glibc's allocator.

namespace
{
// Plain thread-local flags in the executable's static TLS: reading them never
// allocates, so they are safe inside malloc itself.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" void __sanitizer_malloc_hook (const volatile void*, std::size_t)
{
    noteAllocation();
}

#else

extern "C" {
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    const auto isPowerOfTwo = alignment != 0 && (alignment & (alignment - 1)) == 0;

    if (! isPowerOfTwo || alignment % sizeof (void*) != 0)
        return EINVAL;

    noteAllocation();
    auto* p = __libc_memalign (alignment, size);

    if (p == nullptr)
        return ENOMEM;

    *result = p;
    return 0;
}

void* valloc (std::size_t size)
{
    noteAllocation();
    return __libc_memalign (4096, size);
}

void* pvalloc (std::size_t size)
{
    noteAllocation();
    return __libc_memalign (4096, (size + 4095) / 4096 * 4096);
}
}

#endif

namespace testsupport
{

ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount (allocations),
      wasCounting (counting)
{
    static const auto seesMalloc = allocationCounterSeesMalloc();

    if (! seesMalloc)
        ADD_FAILURE() << "The allocation counter cannot see malloc in this build, so allocation tests cannot fail: refused";

    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
}

std::size_t ScopedAllocationCounter::getCount() const
{
    return allocations - startCount;
}

bool allocationCounterSeesMalloc()
{
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    void* (*volatile allocate) (std::size_t) = std::malloc;
    void (*volatile release) (void*) = std::free;

    const auto wasCounting = counting;
    const auto before = allocations;
    counting = true;
    release (allocate (24));
    const auto seen = allocations - before;
    counting = wasCounting;
    allocations = before;

    return seen == 1;
}

} // namespace testsupport
