#pragma once
// Giving the system back the heap memory the program has freed. After a
// large piece of work (a whole history replayed) the allocator keeps the
// freed pages for later use, so the program would go on holding them.
//
// Thread safety: safe from any thread. Ownership: none. Errors: none thrown;
// where the allocator cannot give pages back, nothing happens.
namespace zlm::platform {

// Returns the free pages of every heap of the process to the system.
void ReturnFreeMemory();

}  // namespace zlm::platform
