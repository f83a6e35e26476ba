/*
 * Gives the tests the paths set by build macros and loads both signing identities from them,
 * throwing if either cannot be loaded.
 */
#include "platform/codesign/CodesignTestSupport.h"

namespace codesigntest {

std::string makerChainDir() { return QUARIX_DEV_SIGNING_DIR; }
std::string foreignChainDir() { return QUARIX_FOREIGN_SIGNING_DIR; }
std::string testChildPath() { return CODESIGN_TEST_CHILD; }

Chains::Chains() {
  auto makerIdentity = platform::codesign::SigningIdentity::load(makerDir);
  auto foreignIdentity = platform::codesign::SigningIdentity::load(foreignDir);
  if (!makerIdentity || !foreignIdentity) throw std::runtime_error("the build's signing chains are missing");
  maker = std::move(*makerIdentity);
  foreign = std::move(*foreignIdentity);
}

Chains& Chains::get() {
  // Built on the first call; a constructor that throws leaves it unbuilt, so the next call tries
  // again.
  static Chains chains;
  return chains;
}

}  // namespace codesigntest
