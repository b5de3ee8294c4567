// The C runtime's heap gives its free blocks back to the system on request.
#include <malloc.h>

#include "platform/memory.h"

namespace zlm::platform {

void ReturnFreeMemory() { _heapmin(); }

}  // namespace zlm::platform
