// The app window on Linux: opened through xdg-open only where a desktop is.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/process.h"
#include "support/env.h"

namespace zlm::app {
namespace {

TEST(WindowCommand, OnlyWithADesktop) {
  zlm::testing::ScopedEnv env("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_FALSE(WindowCommand("http://localhost:1"));
  env.set("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(WindowCommand("http://localhost:1; rm -rf /"),
            (std::vector<std::string>{"xdg-open", "http://localhost:1; rm -rf /"}));
}

}  // namespace
}  // namespace zlm::app
