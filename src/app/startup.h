#pragma once

namespace zlm::app {

// The whole life of the process; answers its exit status.
int run(int argc, char** argv);

}  // namespace zlm::app
