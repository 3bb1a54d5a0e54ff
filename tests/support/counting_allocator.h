// Counts the allocations of a test program: tests/support/counting_allocator.cpp, listed among a
// test's sources, replaces the global operator new of that program.
#pragma once

namespace support {

// Number of calls of the global operator new so far.
long AllocationCount();

}  // namespace support
