// glibc keeps freed pages in each thread's heap until asked to trim them;
// another C library gives them back by itself.
#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zlm::platform {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zlm::platform
