#include "app/context.h"

namespace zlm::app {

std::shared_ptr<Context> Context::make() { return std::shared_ptr<Context>(new Context()); }

std::shared_ptr<Context> Context::child() {
  auto c = make();
  {
    std::lock_guard lk(mu_);
    if (!done_.closed()) {
      // Forget children that have gone away so a long run of switches
      // does not grow the list.
      std::erase_if(children_, [](const std::weak_ptr<Context>& w) { return w.expired(); });
      children_.push_back(c);
      return c;
    }
  }
  c->cancel();
  return c;
}

void Context::cancel() {
  std::vector<std::weak_ptr<Context>> kids;
  {
    std::lock_guard lk(mu_);
    if (done_.closed()) return;
    done_.close();
    kids.swap(children_);
  }
  for (auto& w : kids)
    if (auto c = w.lock()) c->cancel();
}

}  // namespace zlm::app
