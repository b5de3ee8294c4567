#pragma once
// One row of a query's answer as a field table reads it: its columns by
// position; and the parameters of a statement as a field table binds them.
// The database layer offers both over a statement, so records are read from
// and written to SQL by the names of their fields, never by counting columns
// or question marks by hand.
#include <cstdint>
#include <string>
#include <string_view>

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

// The parameters of a prepared statement, numbered from 1.
class ParamRow {
 public:
  virtual ~ParamRow() = default;
  virtual void bindInt64(int idx, int64_t v) = 0;
  virtual void bindReal(int idx, double v) = 0;
  virtual void bindText(int idx, std::string_view v) = 0;
  virtual void bindNull(int idx) = 0;
};

}  // namespace zlm::core
