#include "platform/memory_policy.h"

#include <malloc.h>

namespace korval::platform {

void set_memory_policy() {
  // Setting either bound turns off glibc's raising of both.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeTop));
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(kArenas));
}

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace korval::platform
