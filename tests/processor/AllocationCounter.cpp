/*
 * Replaces the global operator new and delete for the whole test program so that AllocationCounter
 * can count heap allocations. Every replaced new form funnels into allocate, which raises a
 * thread-local total only while at least one counter is alive on the calling thread. A counter
 * records that total when it is built and reports the difference. Nested counters share the total,
 * so each one sees every allocation made since it began. Every delete form passes the pointer to
 * std::free.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// Every operator new of the test program goes through here, so allocations anywhere below a
// call (the framework included) are seen.
namespace
{
    // Thread-local, so allocations on other threads never reach a counter on this one. The total
    // is never reset; counters work by differences.
    thread_local long allocations = 0;
    // A depth rather than a flag, so counting goes on until the outermost of several nested
    // counters is destroyed.
    thread_local int counting = 0;

    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        // The count is raised before the allocation is tried, so a request that fails is still
        // counted.
        if (counting > 0)
            ++allocations;
        // Over-aligned requests round the size up to a multiple of the alignment for
        // aligned_alloc, for example 100 bytes at 64 becomes 128. Other requests use malloc, with
        // a size of zero raised to 1.
        void* p = alignment > alignof (std::max_align_t)
                      ? std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc (size == 0 ? 1 : size);
        return p;
    }
}

// start snapshots the thread's total, and count returns everything allocated on this thread since
// then.
AllocationCounter::AllocationCounter() : start (allocations) { ++counting; }
AllocationCounter::~AllocationCounter() { --counting; }
long AllocationCounter::count() const { return allocations - start; }

void* operator new (std::size_t size)
{
    // The throwing forms turn a null result into std::bad_alloc, while the nothrow forms below
    // pass null through.
    if (void* p = allocate (size)) return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size)
{
    if (void* p = allocate (size)) return p;
    throw std::bad_alloc();
}
void* operator new (std::size_t size, std::align_val_t a)
{
    if (void* p = allocate (size, (std::size_t) a)) return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    if (void* p = allocate (size, (std::size_t) a)) return p;
    throw std::bad_alloc();
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
// Size and alignment arguments are ignored; every form simply frees the pointer.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
