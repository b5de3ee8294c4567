// PIN checks at full strength took most of the time of the tests that sign
// in; a test process meets only the PIN hashes it made itself, so one round
// of PBKDF2 checks the same code paths. The program keeps its full rounds.
#include "users/users.h"

namespace {
const bool kQuickPINs = (zlm::users::SetPINHashRounds(1), true);
}
