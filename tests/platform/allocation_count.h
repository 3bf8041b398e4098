#pragma once

// Counts the allocations of each thread, for the contracts that say a call allocates nothing.
// Replaces the global allocation functions: include it in one source of a test program only.

#include <cstdlib>
#include <new>

thread_local int t_allocations = 0;

// The replacement pair matches, but once inlined GCC sees free() of a builtin new's pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop
