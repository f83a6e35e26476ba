/*
 * Exercises rights and their external forms against real files, owners and modes below a sandbox
 * root. The tests need to start as root, because records can only be written by root and because
 * they switch to another effective uid and back. A typical test creates an authorization,
 * externalises it, changes the uid or the files, and then checks what can still be rebuilt.
 */
#include "platform/auth/Authorization.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/plist/Plist.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using namespace platform::auth;

constexpr const char* kRight = "com.quarix.cleanup";
// Any uid other than 0 would serve, as the policy only distinguishes root from the rest.
constexpr uid_t kNobody = 65534;

AuthorizationRights rightsNamed(std::initializer_list<const char*> names) {
  AuthorizationRights rights;
  for (const char* name : names) rights.push_back(AuthorizationItem{name, {}, 0});
  return rights;
}

// Runs the scope with another effective uid (the real uid stays root, so it
// can be taken back).
class ScopedEffectiveUid {
 public:
  explicit ScopedEffectiveUid(uid_t uid) { ok_ = ::seteuid(uid) == 0; }
  // Goes back to root only if the switch worked. Without this the rest of the test, and the tests
  // after it, would run as the other user.
  ~ScopedEffectiveUid() {
    if (ok_) (void)::seteuid(0);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class AuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the bodies may assume that they start
    // as root.
    if (::geteuid() != 0) GTEST_SKIP() << "the policy grants rights to root only";
  }

  // The authorization is released on return but its record stays, which is what makes the returned
  // form usable. The checks are EXPECT because GoogleTest's ASSERT macros need a function that
  // returns void.
  AuthorizationExternalForm externalisedForm(std::initializer_list<const char*> rights) {
    AuthorizationRef ref;
    const auto asked = rightsNamed(rights);
    EXPECT_EQ(Authorization::create(&asked, kAuthorizationFlagExtendRights, &ref), errAuthorizationSuccess);
    AuthorizationExternalForm form;
    EXPECT_EQ(ref->makeExternalForm(&form), errAuthorizationSuccess);
    return form;
  }

  testkit::SandboxRoot root_;
};

struct CopyCase {
  const char* name;
  bool root;
  AuthorizationFlags flags;
  OSStatus expected;
  std::size_t granted;  // of the two rights asked for, when it succeeds
};

TEST_F(AuthorizationTest, CopyRightsFollowsTheFlagsAndThePolicy) {
  // The partial cases succeed with nothing granted: both rights are refused, but the flag turns
  // the refusal into a success with an empty list. Only the first case actually obtains rights.
  const CopyCase cases[] = {
      {"root_extends", true, kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize,
       errAuthorizationSuccess, 2},
      {"root_without_extending_holds_nothing", true, kAuthorizationFlagDefaults, errAuthorizationDenied, 0},
      {"root_partial_without_extending", true, kAuthorizationFlagPartialRights, errAuthorizationSuccess, 0},
      {"user_cannot_be_asked", false, kAuthorizationFlagExtendRights, errAuthorizationInteractionNotAllowed,
       0},
      {"user_asked_is_denied", false, kAuthorizationFlagExtendRights | kAuthorizationFlagInteractionAllowed,
       errAuthorizationDenied, 0},
      {"user_partial", false, kAuthorizationFlagExtendRights | kAuthorizationFlagPartialRights,
       errAuthorizationSuccess, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so its destructor restores root before the next case
    // starts.
    std::optional<ScopedEffectiveUid> user;
    if (!c.root) {
      user.emplace(kNobody);
      ASSERT_TRUE(user->ok());
    }
    AuthorizationRef ref;
    // Must come after the switch of uid, since create records the effective uid of that moment as
    // the holder.
    ASSERT_EQ(Authorization::create(nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
    EXPECT_EQ(ref->holder(), c.root ? 0u : kNobody);
    AuthorizationRights granted;
    EXPECT_EQ(ref->copyRights(rightsNamed({kRight, "com.quarix.other"}), c.flags, &granted), c.expected);
    if (c.expected == errAuthorizationSuccess) {
      EXPECT_EQ(granted.size(), c.granted);
    }
    // What was obtained is held afterwards without asking again.
    const OSStatus held = ref->copyRights(rightsNamed({kRight}), kAuthorizationFlagDefaults, nullptr);
    EXPECT_EQ(held == errAuthorizationSuccess, c.granted == 2);
  }
}

TEST_F(AuthorizationTest, CreateWithRightsFailsWhenTheyAreRefused) {
  const auto asked = rightsNamed({kRight});
  AuthorizationRef ref;
  ScopedEffectiveUid user(kNobody);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(Authorization::create(&asked, kAuthorizationFlagExtendRights, &ref),
            errAuthorizationInteractionNotAllowed);
  // A refused create must leave null behind and not an authorization without rights.
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(Authorization::create(&asked, kAuthorizationFlagExtendRights, nullptr),
            errAuthorizationInvalidPointer);
  // The same user may still have an authorization as long as no rights are asked for.
  EXPECT_EQ(Authorization::create(nullptr, 0, &ref), errAuthorizationSuccess);
  AuthorizationRights unnamed{AuthorizationItem{}};
  // Names are checked before the policy: this user would be refused anyway, yet the answer is the
  // invalid set.
  EXPECT_EQ(ref->copyRights(unnamed, kAuthorizationFlagExtendRights, nullptr), errAuthorizationInvalidSet);
}

TEST_F(AuthorizationTest, TheFormRebuildsTheRightsFromARootOnlyRecord) {
  const auto form = externalisedForm({kRight});
  struct stat folder {
  }, file{};
  ASSERT_EQ(::lstat(Authorization::recordsDirectory().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(Authorization::recordPath(form).c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(file.st_uid, 0u);

  AuthorizationRef rebuilt;
  ASSERT_EQ(Authorization::createFromExternalForm(form, &rebuilt), errAuthorizationSuccess);
  EXPECT_EQ(rebuilt->holder(), 0u);
  AuthorizationRights granted;
  // Asked without the extend flag on purpose. The test runs as root, which could extend to any
  // right, so only this way does success prove that the right came from the record.
  EXPECT_EQ(rebuilt->copyRights(rightsNamed({kRight}), kAuthorizationFlagDefaults, &granted),
            errAuthorizationSuccess);
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].name, kRight);
  // The counterpart: a right that was not in the record is not held, even by root.
  EXPECT_EQ(rebuilt->copyRights(rightsNamed({"com.quarix.other"}), kAuthorizationFlagDefaults, nullptr),
            errAuthorizationDenied);

  // Another user cannot even read the record.
  {
    ScopedEffectiveUid user(kNobody);
    ASSERT_TRUE(user.ok());
    AuthorizationRef stolen;
    // The folder's 0700 mode keeps this user from reaching the record inside, and the result is
    // the same as for a form that has no record.
    EXPECT_EQ(Authorization::createFromExternalForm(form, &stolen), errAuthorizationInvalidRef);
    AuthorizationExternalForm none;
    AuthorizationRef own;
    ASSERT_EQ(Authorization::create(nullptr, 0, &own), errAuthorizationSuccess);
    // Refused by the uid check, before a form is drawn or a record written.
    EXPECT_EQ(own->makeExternalForm(&none), errAuthorizationExternalizeNotAllowed);
  }

  // Freeing keeps the record for other holders of the form; destroying the rights removes it.
  EXPECT_EQ(Authorization::free(std::move(rebuilt), kAuthorizationFlagDefaults), errAuthorizationSuccess);
  // Can use the same variable again, because moving it into free left it null.
  ASSERT_EQ(Authorization::createFromExternalForm(form, &rebuilt), errAuthorizationSuccess);
  EXPECT_EQ(Authorization::free(std::move(rebuilt), kAuthorizationFlagDestroyRights),
            errAuthorizationSuccess);
  EXPECT_EQ(Authorization::createFromExternalForm(form, &rebuilt), errAuthorizationInvalidRef);
}

// Records nobody but root could have written, and expired ones, rebuild nothing.
TEST_F(AuthorizationTest, UntrustworthyOrExpiredRecordsAreRefused) {
  // Each spoil function damages one thing about an otherwise valid record, so a refusal points to
  // one particular check. The functions capture nothing, which lets them be plain function
  // pointers.
  struct Case {
    const char* name;
    void (*spoil)(const std::string& record, const std::string& folder);
  };
  const Case cases[] = {
      {"record_owned_by_a_user",
       [](const std::string& r, const std::string&) { (void)::chown(r.c_str(), kNobody, 0); }},
      {"record_writable_by_others",
       [](const std::string& r, const std::string&) { ::chmod(r.c_str(), 0666); }},
      {"folder_owned_by_a_user",
       [](const std::string&, const std::string& f) { (void)::chown(f.c_str(), kNobody, 0); }},
      {"folder_open_to_others", [](const std::string&, const std::string& f) { ::chmod(f.c_str(), 0777); }},
      {"record_replaced_by_a_link",
       [](const std::string& r, const std::string&) {
         // The copy is itself a proper record owned by root, so only the link in its place can be
         // the reason for the refusal. The original has to be removed first because a link cannot
         // be created over an existing name.
         const std::string copy = r + ".copy";
         std::filesystem::copy_file(r, copy);
         std::filesystem::remove(r);
         std::filesystem::create_symlink(copy, r);
       }},
      {"expired",
       [](const std::string& r, const std::string&) {
         // Moves the expiry to one second ago and writes the record back with mode 0600, so that
         // its owner and mode still pass and only the date is wrong.
         auto value = platform::plist::read(r);
         value->asDictionary()->set("Expires",
                                    platform::Date{platform::Date::now().secondsSinceReferenceDate - 1});
         platform::plist::write(r, *value, platform::plist::Format::Binary, 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from nothing each time: a folder left with another owner by an earlier case would
    // make externalisedForm fail.
    std::filesystem::remove_all(Authorization::recordsDirectory());
    const auto form = externalisedForm({kRight});
    const std::string record = Authorization::recordPath(form);
    c.spoil(record, Authorization::recordsDirectory());
    AuthorizationRef rebuilt;
    EXPECT_EQ(Authorization::createFromExternalForm(form, &rebuilt), errAuthorizationInvalidRef);
    // An expired record is removed when it is found; the others are left for root to look at.
    EXPECT_EQ(std::filesystem::is_symlink(record) || std::filesystem::exists(record),
              std::string(c.name) != "expired");
  }
}

TEST_F(AuthorizationTest, ALooseRootFolderIsClosedAndAForeignOneIsNotUsed) {
  const std::string folder = Authorization::recordsDirectory();
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  // The form is not needed; the call is made for its effect on the folder. Mode 0755 leaves 055
  // under the mask 077, so writing the record has to tighten it to 0700.
  externalisedForm({kRight});
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The mode is still 0700 from the step before, so the owner alone is what makes the folder
  // unusable.
  ASSERT_EQ(::chown(folder.c_str(), kNobody, 0), 0);
  AuthorizationRef ref;
  const auto asked = rightsNamed({kRight});
  // Creating and extending do not touch the folder, so they still succeed; only externalising
  // fails.
  ASSERT_EQ(Authorization::create(&asked, kAuthorizationFlagExtendRights, &ref), errAuthorizationSuccess);
  AuthorizationExternalForm form;
  EXPECT_EQ(ref->makeExternalForm(&form), errAuthorizationInternal);
}

}  // namespace
