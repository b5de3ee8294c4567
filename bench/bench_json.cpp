// Reading JSON bodies: every request body goes through the strict reader, and
// a device on the shop's network can send a 1 MiB sign-in body of a hundred
// thousand keys. How long such a body takes (target: under 50 ms), and how
// its cost per byte compares with an ordinary sign-in body (1.0 means the
// work grows exactly with the size; a reader quadratic in the keys shows
// hundreds).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "company/company.h"
#include "core/json.h"
#include "report.h"

namespace {

using zlm::core::Json;
using zlm::core::JsonIn;

// The fields the sign-in route reads.
struct SignIn {
  std::string user, pin, device;
  void read(const JsonIn& in) {
    in.get("user", user);
    in.get("pin", pin);
    in.get("device", device);
  }
};

const std::string kSignIn = R"({"user":"admin","pin":"1234","device":"Counter phone"})";

// A body of 1 MiB: unknown keys and keys spelt like the fields in other
// cases, then the fields themselves, so every lookup passes them all.
std::string manyKeys(const std::string& fields) {
  const char* alike[] = {"USER", "User", "uSer", "PIN", "Pin", "DEVICE", "Device", "NAME", "Name", "TaxId"};
  std::string body = "{";
  for (int i = 0; body.size() < (1 << 20) - fields.size() - 16; ++i) {
    if (i % 8 == 0)
      body += std::string("\"") + alike[(i / 8) % 10] + "\":\"x\",";
    else
      body += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
  }
  body += fields.substr(1);
  return body;
}

// A shop profile as the settings screen sends it.
std::string profile() {
  zlm::company::Company c = zlm::company::CompanyFromSettings({});
  c.Name = "Asha Stores";
  c.Address = "12 Market Road\nPune";
  c.Attrs = {{"drugLicence", "DL-1"}, {"fssai", "1234"}};
  return zlm::core::DumpJson(zlm::company::CompanyJson(c));
}

void readSignIn(const std::string& body) {
  Json v = zlm::core::ParseFirstJson(body);
  SignIn s;
  s.read(JsonIn(v));
  benchmark::DoNotOptimize(s.user.data());
}

void SignInBody(benchmark::State& state) {
  for (auto _ : state) readSignIn(kSignIn);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSignIn.size()));
}
BENCHMARK(SignInBody)->Unit(benchmark::kMicrosecond);

const std::string& manyKeysSignIn() {
  static const std::string body = manyKeys(kSignIn);
  return body;
}

void ManyKeysSignInBody(benchmark::State& state) {
  const std::string& body = manyKeysSignIn();
  for (auto _ : state) readSignIn(body);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["keys"] = static_cast<double>(zlm::core::ParseFirstJson(body).size());
}
BENCHMARK(ManyKeysSignInBody)->Unit(benchmark::kMillisecond);

void readProfile(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    zlm::company::Company c;
    zlm::company::CompanyFromJson(zlm::core::ParseFirstJson(body), c);
    benchmark::DoNotOptimize(c.Name.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void ProfileBody(benchmark::State& state) { readProfile(state, profile()); }
BENCHMARK(ProfileBody)->Unit(benchmark::kMicrosecond);

// The profile's thirty fields through its field table.
void ManyKeysProfileBody(benchmark::State& state) { readProfile(state, manyKeys(profile())); }
BENCHMARK(ManyKeysProfileBody)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zlm::bench::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double small = rep.timeOf("SignInBody"), big = rep.timeOf("ManyKeysSignInBody");
  const double profileSmall = rep.timeOf("ProfileBody"), profileBig = rep.timeOf("ManyKeysProfileBody");
  if (small > 0 && big > 0 && profileSmall > 0 && profileBig > 0) {
    const double perByte =
        big / static_cast<double>(manyKeysSignIn().size()) / (small / static_cast<double>(kSignIn.size()));
    const double profilePerByte = profileBig / static_cast<double>(manyKeys(profile()).size()) /
                                  (profileSmall / static_cast<double>(profile().size()));
    std::printf(
        "1 MiB sign-in body of many keys: %.1f ms (target < 50 ms), ordinary sign-in body %.2f us, "
        "cost per byte many keys to ordinary: ratio %.2f\n",
        big / 1e6, small / 1e3, perByte);
    std::printf(
        "1 MiB profile body of many keys: %.1f ms (target < 50 ms), ordinary profile body %.1f us, "
        "cost per byte many keys to ordinary: ratio %.2f\n",
        profileBig / 1e6, profileSmall / 1e3, profilePerByte);
  }
  return 0;
}
