#include "app/startup.h"

#include "core/log.h"

namespace zlm::app {

int run(int, char**) {
  core::logf("Zelmora is not ready to serve yet.");
  return 1;
}

}  // namespace zlm::app
