#pragma once
// Portal files checked against the portal's JSON Schemas (the ones the
// program carries) by a standard validator, python3-jsonschema, apart from
// the program's own check.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace zlm::tax::testing {

inline const std::string kSchemaDir = ZLM_SOURCE_DIR "/src/tables/";
inline const std::string kCheckScript = ZLM_SOURCE_DIR "/tests/tax/portal/check_schema.py";

// The faults the validator finds in data against the schema; empty when it
// passes. A validator that cannot run fails the test, so a broken file is
// never taken as refused for the wrong reason.
inline std::string schemaFaults(const std::string& schema, const std::string& data) {
  zlm::testing::TempDir dir;
  const std::string path = dir / "file.json";
  {
    std::ofstream f(path, std::ios::binary);
    f << data;
  }
  const std::string cmd = "/usr/bin/python3 " + kCheckScript + " " + kSchemaDir + schema + " '" + path + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  const int status = pclose(p.release());
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (rc == 0 && out.empty()) return "";
  if (rc == 3 && !out.empty()) return out;
  ADD_FAILURE() << "the schema check did not run (" << rc << "): " << out;
  return "did not run";
}

}  // namespace zlm::tax::testing
