/*
 * Checks that rethrowWrapped puts a prefix before an error's message and keeps its type, so
 * handlers that catch by kind still work further up. Most cases go through wrapped, which throws
 * and wraps once, and then look at the type, message, status and extras that come out. Joining
 * error texts is checked apart from this.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <vector>

namespace zlm::core {
namespace {

// A sentinel of a library, belonging to the not-found kind.
class NoShelfError : public ErrorKind<NoShelfError, NotFoundError> {
 public:
  // ErrorKind is given the class itself and its parent kind, so a wrapped copy can be caught as
  // either.
  NoShelfError() : ErrorKind("no such shelf") {}
};

// Throws what raise throws, wrapped once with "open x.db: ".
void wrapped(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    // Takes no exception argument: it works on the one being handled, so it has to be called
    // inside a catch block.
    rethrowWrapped("open x.db: ");
  }
}

template <class Kind>
bool isA(const Error& e) {
  // True for derived kinds too: a NoShelfError passes as NotFoundError.
  return dynamic_cast<const Kind*>(&e) != nullptr;
}

TEST(Errors, WrappingKeepsEveryKind) {
  struct Case {
    std::function<void()> raise;
    bool (*isKind)(const Error&);
    const char* message;
  };
  // The plain runtime_error must come back as exactly Error, hence typeid: a cast to Error would
  // succeed for every row. The kinds with a code show their message, not the code.
  const Case cases[] = {
      {[] { throw InvalidError("Please type a name"); }, isA<InvalidError>, "open x.db: Please type a name"},
      {[] { throw NotFoundError(); }, isA<NotFoundError>, "open x.db: not found"},
      {[] { throw NoShelfError(); }, isA<NotFoundError>, "open x.db: no such shelf"},
      {[] { throw WrongKeyError(); }, isA<WrongKeyError>, "open x.db: wrong key"},
      {[] { throw CorruptError(); }, isA<CorruptError>, "open x.db: not a database"},
      {[] { throw NewerVersionError(); }, isA<NewerVersionError>, "open x.db: made by a newer version"},
      {[] { throw IOError("disk full"); }, isA<IOError>, "open x.db: disk full"},
      {[] { throw InternalError("bad state"); }, isA<InternalError>, "open x.db: bad state"},
      {[] { throw DeniedError("not_allowed", "Ask the owner."); }, isA<DeniedError>, "open x.db: Ask the owner."},
      {[] { throw ConflictError("name_taken", "This name is taken."); }, isA<ConflictError>,
       "open x.db: This name is taken."},
      {[] { throw std::runtime_error("plain"); }, [](const Error& e) { return typeid(e) == typeid(Error); },
       "open x.db: plain"},
  };
  for (const auto& c : cases) {
    try {
      wrapped(c.raise);
      ADD_FAILURE() << "nothing thrown for " << c.message;
    } catch (const Error& e) {
      EXPECT_TRUE(c.isKind(e)) << c.message << " came back as " << typeid(e).name();
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Errors, WrappingTwiceKeepsTheSentinel) {
  try {
    try {
      wrapped([] { throw NoShelfError(); });
    } catch (...) {
      // The second prefix goes in front of the first, so the outermost step is read first.
      rethrowWrapped("load: ");
    }
  } catch (const NoShelfError& e) {
    EXPECT_STREQ(e.what(), "load: open x.db: no such shelf");
    return;
  }
  FAIL() << "type lost";
}

TEST(Errors, WrappingLeavesLogicErrorsAlone) {
  // out_of_range is a logic_error and passes through with its type, unlike the runtime_error
  // above, which becomes an Error.
  EXPECT_THROW(wrapped([] { throw std::out_of_range("index"); }), std::out_of_range);
}

TEST(Errors, StatusKindsCarryStatusCodeAndExtras) {
  try {
    wrapped([] { throw DeniedError("discount_limit", "Too much discount").with("max", 500).with("on", "bill"); });
    FAIL() << "nothing thrown";
  } catch (const DeniedError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.code(), "discount_limit");
    // Extras compare in the order they were added, and 500 is held as int64_t although an int was
    // passed.
    std::vector<StatusError::Extra> want = {{"max", int64_t{500}}, {"on", std::string("bill")}};
    EXPECT_EQ(e.extras(), want);
  }
  ConflictError c("name_taken", "This name is taken.");
  EXPECT_EQ(c.status(), 409);
  StatusError own(429, "pin_locked", "Too many");
  own.with("wait", 60);
  EXPECT_EQ(own.status(), 429);
  EXPECT_EQ(own.extras().size(), 1u);
}

TEST(Errors, JoinErrorsSkipsEmptyParts) {
  // The newline appears only between two texts that are both non-empty.
  EXPECT_EQ(JoinErrors("", "b"), "b");
  EXPECT_EQ(JoinErrors("a", ""), "a");
  EXPECT_EQ(JoinErrors("a", "b"), "a\nb");
}

}  // namespace
}  // namespace zlm::core
