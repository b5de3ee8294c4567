#pragma once
// A cancellable run context: its done signal closes when it is cancelled or
// when its parent is. The process context is the parent of every company
// context, so ending the process ends every task of the open company too.
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace zlm::app {

class Context : public std::enable_shared_from_this<Context> {
 public:
  static std::shared_ptr<Context> make();
  // A child that ends with this context (at once when this one has ended).
  std::shared_ptr<Context> child();
  // Ends this context and every child; later calls do nothing.
  void cancel();
  const core::Signal& done() const { return done_; }

 private:
  Context() = default;
  std::mutex mu_;
  core::Signal done_;
  std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace zlm::app
