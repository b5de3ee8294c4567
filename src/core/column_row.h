#pragma once
// One row of a query's answer as a field table reads it: its columns by
// position. The database layer offers one over a statement, so records read
// from SQL by the names of their fields, never by counting columns by hand.
#include <cstdint>
#include <string>

namespace zlm::core {

class ColumnRow {
 public:
  virtual ~ColumnRow() = default;
  // NULL reads as "" and 0.
  virtual std::string text(int col) const = 0;
  virtual int64_t int64(int col) const = 0;
  virtual double real(int col) const = 0;
  virtual bool isNull(int col) const = 0;
};

}  // namespace zlm::core
