#pragma once

/** Counts heap allocations made on the calling thread while it is alive. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;

private:
    long start;
};
