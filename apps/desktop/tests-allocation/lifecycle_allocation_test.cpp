// The replaced allocator fails allocations on purpose. It is the whole
// binary's, so it lives in an executable of its own: in the desktop tests'
// one it would turn AddressSanitizer's new/delete mismatch checks off for all.
#include "lifecycle/lifecycle.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// The next allocation of this thread fails, as it would when memory runs out.
namespace {
thread_local bool g_fail_next_allocation = false;
void fail_next_allocation() { g_fail_next_allocation = true; }

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (g_fail_next_allocation) {
    g_fail_next_allocation = false;
    return nullptr;
  }
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form is replaced, so that no allocation of this binary (std::stable_sort
// takes its buffer with the nothrow form) is freed by another allocator's delete.
void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace zoq::desktop {
namespace {

TEST(Lifecycle, AFailedAllocationWhileOpeningOrRefusingLeavesTheLockWhole) {
  Lifecycle lifecycle;
  EXPECT_THROW((fail_next_allocation(), lifecycle.open_operation("Install engine")), std::bad_alloc);
  auto operation = lifecycle.open_operation("Install engine");
  ASSERT_TRUE(operation.has_value());
  EXPECT_THROW((fail_next_allocation(), lifecycle.open_update_operation("Apply Launcher update")), std::bad_alloc);
  EXPECT_THROW((fail_next_allocation(), lifecycle.request_quit()), std::bad_alloc);
  ASSERT_TRUE(lifecycle.status_snapshot().has_value());
  EXPECT_EQ(lifecycle.status_snapshot()->active.size(), 1u);
  operation = std::unexpected(LifecycleRefusal{""});
  EXPECT_TRUE(lifecycle.request_quit());
}

}  // namespace
}  // namespace zoq::desktop
