#pragma once
// The printing layer as the rest of the program sees it before bill documents
// and print queues exist: the product name every spooler document and the
// print-to-file folder are named after, the bill document generator and the
// print service that the API server keeps for the open company.
#include <memory>
#include <string>

#include "print/generator.h"

namespace zlm::print {

// The product name ("Zelmora" until start-up sets the edition's name).
// Start-up writes it once, before anything can print.
void setProductName(std::string name);
std::string ProductName();

// The print service: one queue per printer and the table of running jobs,
// both empty when it is made.
class Service {
 public:
  Service() = default;
  std::size_t queues() const { return 0; }
};

std::shared_ptr<Service> NewService();

}  // namespace zlm::print
