#pragma once
// Steps of the update road shared by the files of this library and its tests
// only; other libraries go through update.h.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "keys/release.h"
#include "update/update.h"

namespace zlm::update {

// The folder "update" beside the program.
std::string updateDir(const Place& p);
// The ready file of version v: the program's stem, "-", v and the program's
// own extension (none on Linux) in the update folder.
std::string readyFile(const Place& p, const std::string& v);
// The earlier program: the stem, ".old" and the program's extension beside it.
std::string oldExe(const Place& p);

// True for a version of three dot-separated numbers ("1.0.0").
bool versionParses(const std::string& v);
// Whether version a is above version b; false when either does not parse.
bool newer(const std::string& a, const std::string& b);

// Whether the file at path has the release's size and SHA-256.
bool matches(const std::string& path, const keys::Release& r);

// Writes the journal through a ".tmp" file moved into place. Throws core::Error.
void saveJournal(const std::string& dataDir, const Journal& j);

// The arguments a started program gets: -open and -version dropped,
// "-open=false" added.
std::vector<std::string> runArgs(const std::vector<std::string>& args);

// The schema of the companies' main databases: the highest one read.
int64_t dataSchema(const Place& p);
// Copies every database file into "before-update" of the data folder.
void saveData(const Place& p);
// Puts the copies back, moving the current files aside into prefix-stamp.
void restoreData(const Place& p, const std::string& prefix, const core::Clock& clock);

// Writes bytes to path through a ".part" file with mode, flushed to the
// disk, then moved into place. Throws core::Error.
void writeWhole(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace zlm::update
