/*
 * Runs the OpenSSL evaluator against generated certificates, inside a sandbox root that replaces
 * the system's anchor folder. One test goes through a table of chains and policies, comparing the
 * result and the chain length; the other adds an anchor to the sandbox and shows that the same
 * evaluator then accepts the server.
 */
#include "platform/trust/TrustEvaluator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/core/SystemPath.h"
#include "testing/certfixtures/CertFixtures.h"
#include "testing/testkit/SandboxRoot.h"

namespace platform::trust {
namespace {

const certfixtures::ServerPki& pki() { return certfixtures::sharedServerPki(); }

// The certificate pointers are borrowed from the shared fixtures or from a local owner, which must
// outlive the table. A chainLength of 0 goes with a failed verification.
struct EvaluationCase {
  const char* name;
  X509* leaf;
  std::vector<X509*> untrusted;
  std::string host;
  std::vector<X509*> anchors;
  TrustResult result;
  std::size_t chainLength;
};

TEST(TrustEvaluatorTest, ResultsAndVerifiedChains) {
  static const auto damaged = certfixtures::withEmptySignature(pki().server.certificate());
  X509* server = pki().server.certificate();
  X509* intermediate = pki().intermediate.certificate();
  X509* root = pki().root.certificate();
  const std::string host = certfixtures::kServerHost;
  // The chain length counts leaf and anchor: server, intermediate and root make 3, an intermediate
  // as anchor makes 2, and a pinned leaf makes 1. In "no_anchors" the root is presented by the
  // server, which completes the chain but gives it no trust.
  const EvaluationCase cases[] = {
      {"through_the_intermediate", server, {server, intermediate}, host, {root}, TrustResult::unspecified, 3},
      {"ip_address", server, {intermediate}, "127.0.0.1", {root}, TrustResult::unspecified, 3},
      {"intermediate_as_anchor", server, {}, host, {intermediate}, TrustResult::unspecified, 2},
      {"pinned_leaf", server, {}, host, {server}, TrustResult::unspecified, 1},
      {"missing_intermediate", server, {}, host, {root}, TrustResult::recoverableTrustFailure, 0},
      {"wrong_host",
       server,
       {intermediate},
       "other.localhost",
       {root},
       TrustResult::recoverableTrustFailure,
       0},
      {"expired",
       pki().expiredServer.certificate(),
       {intermediate},
       host,
       {root},
       TrustResult::recoverableTrustFailure,
       0},
      {"unknown_root",
       pki().foreignServer.certificate(),
       {},
       host,
       {root},
       TrustResult::recoverableTrustFailure,
       0},
      {"no_anchors", server, {intermediate, root}, host, {}, TrustResult::recoverableTrustFailure, 0},
      {"bad_signature", damaged.get(), {intermediate}, host, {root}, TrustResult::fatalTrustFailure, 0},
      // An authority is no server.
      {"authority_as_server",
       intermediate,
       {},
       "Quarix Test Server Intermediate",
       {root},
       TrustResult::recoverableTrustFailure,
       0},
  };
  testkit::SandboxRoot sandbox;  // no system anchors
  for (const auto& c : cases) {
    const auto evaluation =
        OpenSslTrustEvaluator::standard().evaluate(c.leaf, c.untrusted, {c.host}, c.anchors);
    ASSERT_TRUE(evaluation.has_value()) << c.name;
    EXPECT_EQ(evaluation->result, c.result) << c.name << ": " << evaluation->errorText;
    EXPECT_EQ(evaluation->chain.size(), c.chainLength) << c.name;
    EXPECT_EQ(isTrustedResult(evaluation->result), c.result == TrustResult::unspecified) << c.name;
  }
  // Without a leaf there is nothing to evaluate, so no result comes back, not even a failure.
  EXPECT_FALSE(OpenSslTrustEvaluator::standard().evaluate(nullptr, {}, {host}, {root}).has_value());
}

TEST(TrustEvaluatorTest, SystemAnchorsComeFromTheHashedFolderBelowTheRoot) {
  testkit::SandboxRoot sandbox;
  X509* server = pki().server.certificate();
  const std::vector<X509*> presented{server, pki().intermediate.certificate()};
  const SslServerPolicy policy{certfixtures::kServerHost};
  // The folder is still empty here, so the presented chain ends without an anchor.
  EXPECT_EQ(OpenSslTrustEvaluator::standard().evaluate(server, presented, policy, {})->result,
            TrustResult::recoverableTrustFailure);
  char hashName[32];
  // OpenSSL looks an anchor up by its subject hash: eight hex digits, then a counter that starts
  // at 0 for certificates sharing a hash.
  std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(pki().root.certificate()));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // evaluation reads it.
  std::ofstream(sandbox.makeDir("/etc/ssl/certs") / hashName) << pki().root.certificatePem();
  const auto evaluation = OpenSslTrustEvaluator::standard().evaluate(server, presented, policy, {});
  EXPECT_EQ(evaluation->result, TrustResult::unspecified) << evaluation->errorText;
  ASSERT_EQ(evaluation->chain.size(), 3u);
  // Compared by content, as the anchor read from the folder is a different object from the
  // fixture's.
  EXPECT_EQ(X509_cmp(evaluation->chain.back().get(), pki().root.certificate()), 0);
}

}  // namespace
}  // namespace platform::trust
