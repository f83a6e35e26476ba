/*
 * Checks how a type name, a location and an extra text become a package source through the
 * registered factories. The fixture registers the library's factories and then the test ones,
 * which record what they were asked for in a made_source that the tests read after a downcast.
 * Registrations last for the process, so the fixture resets just the alias table around each test.
 * The cases cover unknown types, ownership, writable types and the choice that the auto type makes
 * from schemes and aliases.
 */
#include "updatelib/bramble/retailer/package_source_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "updatelib/bramble/retailer/auto_package_source_factory.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/file_stream_source.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/retailer.h"

namespace {

using bramble::package_source;
using bramble::shared_ptr;

// What a test factory was asked to make.
class made_source : public brambletest::plain_local_source {
 public:
  // Copies the three texts, so location and extra must not be null, but keeps data and hook as
  // bare pointers that a test can compare by address. The base gets a file_stream_source whatever
  // the type, so an "http" source made here needs no network.
  made_source(std::wstring type, const wchar_t* location, const wchar_t* extra,
              const bramble::source_specific_data* data, bramble::stream_open_hook* hook)
      : plain_local_source(
            shared_ptr<stream_source>(new file_stream_source(location, extra, open_read_stream, hook))),
        type(std::move(type)),
        location(location),
        extra(extra),
        data(data),
        hook(hook) {}

  std::wstring type, location, extra;
  const bramble::source_specific_data* data;
  bramble::stream_open_hook* hook;
};

class test_factory : public package_source_factory {
 public:
  // Keeps its own copy of the type to put on each source, which is how a test sees which factory
  // answered.
  explicit test_factory(const wchar_t* type) : package_source_factory(type), type_(type) {}
  package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                        const bramble::source_specific_data* data,
                                        bramble::stream_open_hook* hook) const override {
    // This location triggers the failure case; the exception leaves before a source is allocated.
    if (std::wstring(location) == L"throw") throw bramble::exception("cannot open");
    // Ownership of the raw pointer passes to the caller.
    return new made_source(type_, location, extra, data, hook);
  }

 private:
  std::wstring type_;
};

// A type that is known as writable but yields no source, so the tests can tell these two questions
// apart.
class null_mutable_factory : public mutable_package_source_factory {
 public:
  null_mutable_factory() : mutable_package_source_factory(L"test_writable") {}
  package_source* create_package_source(const wchar_t*, const wchar_t*, const bramble::source_specific_data*,
                                        bramble::stream_open_hook*) const override {
    return nullptr;
  }
};

// Hands its sources out through the writable base, as every writable factory must.
class writable_factory : public mutable_package_source_factory {
 public:
  writable_factory() : mutable_package_source_factory(L"test_warehouse") {}
  package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                        const bramble::source_specific_data*,
                                        bramble::stream_open_hook* hook) const override {
    auto* source = new brambletest::writable_local_source(
        shared_ptr<stream_source>(new file_stream_source(location, extra, open_read_stream, hook)));
    // The object contains two package_source bases, so a direct conversion to package_source*
    // would be ambiguous and would not compile. Going through the writable base picks the one that
    // the writable locate expects.
    return static_cast<bramble::mutable_package_source*>(source);
  }
};

// Carries nothing; the test needs just its address.
class some_data : public bramble::source_specific_data {};

// Stands in for the source types that arrive later: registered once per
// process, after the library's own factories so that these win.
void register_test_factories() {
  package_source_init();
  // As function-local statics these are built on the first call, so each SetUp can call this
  // function again without a second registration, and they stay alive while later tests look them
  // up.
  static const test_factory file(L"file");
  static const test_factory http(L"http");
  static const test_factory root(L"test_root");
  static const null_mutable_factory writable;
  static const writable_factory warehouse;
}

// The source a test factory made; the pointer must outlive the reference.
const made_source& made(const shared_ptr<package_source>& source) {
  EXPECT_NE(source.get(), nullptr);
  // Casting to a reference throws std::bad_cast for a source of another class, so an answer from
  // one of the library's own factories fails the test instead of giving meaningless fields.
  return dynamic_cast<const made_source&>(*source);
}

class FactoryTest : public ::testing::Test {
 protected:
  // Aliases are shared by the whole process. Clearing them before and after keeps a test
  // independent of what ran earlier and leaves nothing for tests outside this fixture.
  void SetUp() override {
    register_test_factories();
    bramble::retailer::clear_package_source_aliases();
  }
  void TearDown() override { bramble::retailer::clear_package_source_aliases(); }
};

TEST(FactoryRegistryTest, NothingIsLocatedBeforeInitialisation) {
  // A fresh process: registration happens only in package_source_init.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test binary anew for this statement, so factories registered
  // by earlier tests are absent from the child. The verdict returns as the exit code: 0 if nothing
  // was found before the initialisation and auto was found after it.
  EXPECT_EXIT(
      {
        const bool empty = !package_source::locate(L"auto", L"/w", L"", nullptr, nullptr) &&
                           package_source_factory::locate(L"auto") == nullptr;
        package_source_init();
        std::exit(empty && package_source_factory::locate(L"auto") != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FactoryTest, UnknownTypesGiveAnEmptyPointerWithoutException) {
  // "File" and "auto " are near misses: letter case and a trailing blank count when a type is
  // looked up.
  for (const wchar_t* type : {L"no_such_type", L"File", L"", L"auto "}) {
    SCOPED_TRACE(std::string(type, type + std::wcslen(type)));
    shared_ptr<package_source> source;
    EXPECT_NO_THROW(source = package_source::locate(type, L"/w", L"", nullptr, nullptr));
    EXPECT_FALSE(source);
    EXPECT_EQ(package_source_factory::locate(type), nullptr);
  }
}

TEST_F(FactoryTest, LocateHandsEverythingToTheFactoryAndOwnsTheSource) {
  some_data data;
  brambletest::recording_hook hook;
  shared_ptr<package_source> source = package_source::locate(L"test_root", L"/w", L"x", &data, &hook);
  const made_source& built = made(source);
  EXPECT_EQ(built.type, L"test_root");
  EXPECT_EQ(built.location, L"/w");
  EXPECT_EQ(built.extra, L"x");
  EXPECT_EQ(built.data, &data);
  EXPECT_EQ(built.hook, &hook);
  // A count of one shows that locate keeps no reference of its own.
  EXPECT_EQ(source.use_count(), 1);

  // The encoded form: no data and no hook.
  const shared_ptr<package_source> from_text = package_source::locate(L"test_root|/a|b|c");
  // The first bar ends the type and the last one starts the extra, so the bar inside "/a|b" stays
  // in the location.
  const made_source& parsed = made(from_text);
  EXPECT_EQ(parsed.location, L"/a|b");
  EXPECT_EQ(parsed.extra, L"c");
  EXPECT_EQ(parsed.data, nullptr);
  EXPECT_EQ(parsed.hook, nullptr);
}

TEST_F(FactoryTest, ErrorsOfTheSourceConstructionPassOut) {
  // An unknown type gives an empty pointer, but a failure while a known type builds its source is
  // not turned into one.
  EXPECT_THROW(package_source::locate(L"test_root", L"throw", L"", nullptr, nullptr), bramble::exception);
}

TEST_F(FactoryTest, InitialisingAgainChangesNothing) {
  // SetUp has already initialised the library, so both calls below are repeats. An unchanged
  // address shows that the auto factory was not replaced.
  const package_source_factory* before = package_source_factory::locate(L"auto");
  package_source_init();
  package_source_init();
  EXPECT_EQ(package_source_factory::locate(L"auto"), before);
  EXPECT_EQ(before, &auto_package_source_factory::instance());
}

TEST_F(FactoryTest, OnlyWritableTypesAreMutable) {
  // The answer comes from the kind of factory registered, since this factory never makes a source.
  EXPECT_TRUE(mutable_package_source_factory::type_is_mutable(L"test_writable"));
  for (const wchar_t* type : {L"http", L"auto", L"test_root", L"Test_writable", L""})
    EXPECT_FALSE(mutable_package_source_factory::type_is_mutable(type));

  // A null from a writable factory arrives as an empty pointer in both forms of locate, whereas a
  // type that is not writable raises the exception tested below.
  EXPECT_FALSE(bramble::mutable_package_source::locate(L"test_writable", L"/w", L""));
  EXPECT_FALSE(bramble::mutable_package_source::locate(L"test_writable|/w|"));
  // Never views a source of another type as writable.
  try {
    bramble::mutable_package_source::locate(L"test_root", L"/w", L"");
    FAIL() << "no exception";
  } catch (const bramble::exception& error) {
    EXPECT_STREQ(error.what(), "No factory for type");
  }
}

TEST_F(FactoryTest, AWritableSourceIsSharedThroughItsWritableBase) {
  shared_ptr<bramble::mutable_package_source> warehouse =
      bramble::mutable_package_source::locate(L"test_warehouse|/w|");
  ASSERT_TRUE(warehouse);
  EXPECT_EQ(brambletest::writable_local_source::alive, 1);
  EXPECT_EQ(warehouse.use_count(), 1);
  // The name says "file" and not "test_warehouse": it comes from the local source over its file
  // stream, not from the type that was asked for.
  EXPECT_EQ(warehouse->name(), L"file|/w|");
  EXPECT_EQ(warehouse->file_name(L"a.dat"), L"/w/a.dat");
  EXPECT_NE(dynamic_cast<brambletest::writable_local_source*>(warehouse.get()), nullptr);

  {
    // Viewed as a plain source: the same object and the same count.
    shared_ptr<package_source> plain = warehouse;
    EXPECT_EQ(warehouse.use_count(), 2);
    EXPECT_EQ(plain->name(), L"file|/w|");
  }
  EXPECT_EQ(warehouse.use_count(), 1);
  // Drops the last reference. The count of 0 shows that deletion through the writable base
  // destroys the complete object.
  warehouse = shared_ptr<bramble::mutable_package_source>();
  EXPECT_EQ(brambletest::writable_local_source::alive, 0);
}

struct auto_case {
  const wchar_t* location;
  const wchar_t* type;
};

TEST_F(FactoryTest, AutoChoosesTheTypeFromTheScheme) {
  const auto_case cases[] = {
      {L"http://host/updates", L"http"},
      {L"HTTP://host/updates", L"http"},
      {L"https://host/updates", L"http"},
      {L"HtTpS://host", L"http"},
      {L"http://", L"http"},
      {L"https:/", L"file"},
      {L"http:/", L"file"},
      {L"http", L"file"},
      {L"", L"file"},
      {L"/Library/Updates", L"file"},
      {L"ftp://host/u", L"file"},
      {L"httpx://host", L"file"},
      {L"quarix:1", L"file"},  // no alias entered, and no second ':'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.location, c.location + std::wcslen(c.location)));
    // Checked twice: the rule alone, then through locate, where the source that comes back shows
    // which factory was used and that the location arrived unchanged.
    EXPECT_EQ(auto_package_source_factory::type_for_location(c.location), c.type);
    const shared_ptr<package_source> source =
        package_source::locate(L"auto", c.location, L"e", nullptr, nullptr);
    const made_source& built = made(source);
    EXPECT_EQ(built.type, c.type);
    EXPECT_EQ(built.location, c.location);
    EXPECT_EQ(built.extra, L"e");
  }
}

TEST_F(FactoryTest, AutoFollowsAliasesAndTheCallersExtraWins) {
  // One alias has an empty extra and the other has "table", so the checks can tell the caller's
  // text from the alias's.
  bramble::retailer::create_package_source_alias(L"quarix:1", L"test_root", L"https://vendor/u", L"");
  bramble::retailer::create_package_source_alias(L"quarix:2", L"test_root", L"https://other/u", L"table");

  const shared_ptr<package_source> first =
      package_source::locate(L"auto", L"quarix:1", L"mine", nullptr, nullptr);
  const made_source& with_extra = made(first);
  EXPECT_EQ(with_extra.type, L"test_root");
  EXPECT_EQ(with_extra.location, L"https://vendor/u");
  EXPECT_EQ(with_extra.extra, L"mine");

  // The temporary pointer lives to the end of the full expression, so the reference that made
  // returns is still valid while it is compared.
  EXPECT_EQ(made(package_source::locate(L"auto", L"quarix:2", L"", nullptr, nullptr)).extra, L"table");
  EXPECT_EQ(made(package_source::locate(L"auto|quarix:2|")).extra, L"table");
  // A null extra is no extra either.
  const shared_ptr<package_source> without_extra(
      auto_package_source_factory::instance().create_package_source(L"quarix:2", nullptr, nullptr, nullptr));
  EXPECT_EQ(made(without_extra).extra, L"table");

  const shared_ptr<package_source> third =
      package_source::locate(L"auto", L"quarix:1:3", L"", nullptr, nullptr);
  // The text up to the second colon, "quarix:1", selects the alias; the 3 after it is put before
  // the alias's location as "quarix:3:".
  const made_source& numbered = made(third);
  EXPECT_EQ(numbered.location, L"quarix:3:https://vendor/u");

  // With a second colon a missing alias is an error, whereas plain "quarix:1" without an alias is
  // taken as a file location in the scheme table above.
  EXPECT_THROW(package_source::locate(L"auto", L"quarix:9:1", L"", nullptr, nullptr),
               bramble::quarix_alias_not_found_exception);
}

TEST_F(FactoryTest, AutoAnswersNullWhenTheChosenTypeHasNoFactory) {
  // The alias is found but its type has no factory, which gives an empty pointer just as asking
  // for an unknown type directly does.
  bramble::retailer::create_package_source_alias(L"quarix:1", L"not_available", L"https://vendor/u", L"");
  shared_ptr<package_source> source;
  EXPECT_NO_THROW(source = package_source::locate(L"auto", L"quarix:1", L"", nullptr, nullptr));
  EXPECT_FALSE(source);
}

}  // namespace
