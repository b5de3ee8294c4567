#include "platform/printer.h"

namespace zlm::platform {

// The Windows spooler's steps (platform/win_spooler.h) wait for the real
// winspool and GDI operations; until they are handed in, printing answers
// "unsupported" and bills are printed to PDF files instead.
std::shared_ptr<Spooler> System(const std::string& product) { return Unsupported(); }

}  // namespace zlm::platform
