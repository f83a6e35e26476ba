/*
 * Exercises authorizations across process boundaries: a peer program creates or checks an external
 * form and answers with one line, while this process uses QUMAuthorization directly. Forms travel
 * to and from the peer as hex text. The fixture skips its tests unless the effective user is root,
 * since the positive cases need a granted right.
 */
#include "foundation/sockmsg/QUMAuthorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/sockmsg/ScanServerProtocol.h"
#include "platform/codec/Hex.h"
#include "platform/plist/Plist.h"
#include "platform/system/Random.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using foundation::QUMAuthorization;
using platform::Data;

const std::string kRight(foundation::kCleanupAuthorizationRight);

// One line of a peer process run to its end.
std::string peerSays(std::vector<std::string> arguments) {
  testkit::StandInProcess peer(SOCKMSG_TEST_PEER, std::move(arguments));
  // A peer that prints nothing yields a text that equals none of the expected answers, so the
  // comparison fails with a readable message.
  return peer.nextLine().value_or("(no answer)");
}

class QUMAuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root is granted rights";
  }

  // The form made by another process.
  Data formFromAnotherProcess() {
    const std::string line = peerSays({"authorize", kRight});
    EXPECT_EQ(line.rfind("form ", 0), 0u) << line;
    // The offset 5 skips "form ". A failed decode gives empty data, which the callers catch by
    // asserting a size of 32 before they go on.
    return platform::hexDecode(line.substr(5)).value_or(Data{});
  }

  testkit::SandboxRoot root_;
};

TEST_F(QUMAuthorizationTest, AFormMadeByOneProcessIsHonouredByAnother) {
  const Data form = formFromAnotherProcess();
  ASSERT_EQ(form.size(), 32u);
  EXPECT_TRUE(QUMAuthorization::authorizationExternalFormDataContainsRight(form, kRight));
  EXPECT_FALSE(QUMAuthorization::authorizationExternalFormDataContainsRight(form, "com.quarix.other"));
  // One extra letter must be enough to fail, so a match on the beginning of the name would not
  // pass.
  EXPECT_FALSE(QUMAuthorization::authorizationExternalFormDataContainsRight(form, kRight + "x"));
  // A third process, another user: only root can read the record.
  const std::string hex = platform::hexEncode(form);
  EXPECT_EQ(peerSays({"check", hex, kRight}), "YES");
  EXPECT_EQ(peerSays({"check", hex, kRight, "--as-nobody"}), "NO");
}

TEST_F(QUMAuthorizationTest, AProcessThatIsNotRootIsRefused) {
  EXPECT_EQ(peerSays({"authorize", kRight, "--as-nobody"}), "refused");
  EXPECT_EQ(QUMAuthorization::createAuthorizationExternalForm(nullptr), std::nullopt);
  auto own = QUMAuthorization::createAuthorizationRefWithRight(kRight, true);
  ASSERT_TRUE(own);
  // SetUp has ensured an effective user of 0, and the authorization made in this process must
  // report that same holder.
  EXPECT_EQ(own->holder(), 0u);
}

TEST_F(QUMAuthorizationTest, FormsThatNameNoLiveAuthorizationHoldNothing) {
  const Data form = formFromAnotherProcess();
  ASSERT_EQ(form.size(), 32u);
  // Random bytes of the right length pass the size check, so their refusal has to come from the
  // authorization layer. The 31-byte, 33-byte and empty inputs already stop at the size check.
  Data random(32);
  platform::fillRandom(random);
  struct Case {
    const char* name;
    Data data;
  };
  const Case cases[] = {
      {"31_bytes", Data(form.begin(), form.end() - 1)},
      {"33_bytes",
       [&] {
         Data longer = form;
         longer.push_back(0);
         return longer;
       }()},
      {"empty", {}},
      {"unknown_form", random},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(QUMAuthorization::createAuthorizationRefFromExternalForm(c.data));
    EXPECT_FALSE(QUMAuthorization::authorizationExternalFormDataContainsRight(c.data, kRight));
  }

  // Expired: the record's date has passed.
  auto rebuilt = QUMAuthorization::createAuthorizationRefFromExternalForm(form);
  // Rebuilding must succeed first; otherwise the refusal below could come from a form that was
  // never valid rather than from its expiry.
  ASSERT_TRUE(rebuilt);
  platform::auth::AuthorizationExternalForm external;
  std::copy(form.begin(), form.end(), external.bytes.begin());
  const std::string record = platform::auth::Authorization::recordPath(external);
  auto value = platform::plist::read(record);
  ASSERT_TRUE(value);
  // Moving the date one second into the past expires the record without making the test sleep.
  value->asDictionary()->set("Expires", platform::Date{platform::Date::now().secondsSinceReferenceDate - 1});
  ASSERT_TRUE(platform::plist::write(record, *value, platform::plist::Format::Binary, 0600));
  // The form's bytes are unchanged, so the refusal here and in the peer depends on the rewritten
  // record.
  EXPECT_FALSE(QUMAuthorization::authorizationExternalFormDataContainsRight(form, kRight));
  EXPECT_EQ(peerSays({"check", platform::hexEncode(form), kRight}), "NO");
}

}  // namespace
