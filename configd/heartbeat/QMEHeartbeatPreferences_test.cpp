// The heartbeat domain in the real daemon: its defaults and the certificate
// commands, sent and read back through a settings client, with the
// heartbeat's certificate store and key folder read beside it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "configd/heartbeat/HeartbeatKeys.h"
#include "configd/policyd/PolicydTestSupport.h"
#include "platform/codesign/OpenSsl.h"
#include "support/keychain/QGCKeychain.h"
#include "support/trust/QGCCertificateInfo.h"
#include "support/trust/QGCServerAuthenticator.h"
#include "support/trust/TrustTestSupport.h"
#include "testing/certfixtures/CertFixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace configd::heartbeat;
using certfixtures::Authority;
using certfixtures::Identity;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using support::QGCCertificateInfo;

constexpr const char* kHeartbeat = "com.quarix.HeartbeatPreferences";
// Goes out with each command as its sender. The edge-case test compares it with the sender of the
// announced changes, so a command that lost it on the way to the settings would fail there.
const Value kSender("com.quarix.component.test");

// Certificates the tests send, made once per process.
struct HeartbeatPki {
  Authority caA = Authority::makeRoot("Heartbeat Test CA A");
  Authority caB = Authority::makeRoot("Heartbeat Test CA B");
  // Sent just once, in the command whose add must fail, so its name is expected in no store
  // listing.
  Authority caC = Authority::makeRoot("Heartbeat Test CA C");
  // Must stay declared above `utm1` and `utm2`: members are initialized in declaration order, and
  // both are issued by this authority. Its own certificate is not sent to the daemon, so the
  // appliance certificates are installed without their issuer being in the store.
  Authority applianceIssuer = Authority::makeRoot("Heartbeat Test Appliances");
  Identity utm1 = applianceIssuer.issue("Appliance One");
  Identity utm2 = applianceIssuer.issue("Appliance Two");
  // Issues the endpoint certificates, either for a request the daemon made or, for the refused
  // cases, directly with a common name and no request behind it.
  Authority cloud = Authority::makeRoot("Heartbeat Test Cloud");
};

// Built on the first call and shared from then on, so the subjects and serial numbers a test
// expects belong to the very certificates it sent.
HeartbeatPki& pki() {
  static HeartbeatPki made;
  return made;
}

// Uses the same support function as a reference for the expected subjects. The tests therefore
// check that the right certificate's subject is stored, not how the dictionary itself is laid out.
Dictionary subjectOf(X509* certificate) {
  return QGCCertificateInfo::subjectInfoFromCertificate(certificate);
}

// The expected setting for one appliance certificate: its subject and serial number, without the
// PEM text. The serial number is dereferenced unchecked, so the certificate must have one.
Value utmEntry(const Identity& certificate) {
  return Value(
      Dictionary{{kHeartbeatCertificateSubjectInfo, Value(subjectOf(certificate.certificate()))},
                 {kHeartbeatUTMCertificateSerialNumber,
                  Value(*QGCCertificateInfo::serialNumberFromCertificate(certificate.certificate()))}});
}

std::string pemOf(X509* certificate) { return platform::codesign::certificatePem(certificate); }

// Null when the text is no PEM request, so the caller has to check before using it. The memory BIO
// reads straight from `pem` without copying; the parsed request owns its data and may outlive the
// text.
platform::X509ReqPtr readRequest(const std::string& pem) {
  platform::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return platform::X509ReqPtr(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
}

fs::path storeFolder() {
  return platform::systemPath(*platform::certstore::labelFolder(support::kQGCKeychainCertificateLabel));
}

// The common names of the certificates in the heartbeat's store, sorted.
std::vector<std::string> storeNames() {
  std::vector<std::string> names;
  for (const auto& certificate : support::QGCKeychain::certificateStore()->certificates()) {
    // Starts empty because the OpenSSL call leaves the buffer alone when the subject has no common
    // name; such a certificate is then listed as an empty string. Names longer than 255 characters
    // would be cut off.
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, text, sizeof text);
    names.emplace_back(text);
  }
  // Sorting frees the comparisons from the order in which the store lists its files. Duplicates
  // are kept, so a certificate held twice would show up as two names.
  std::sort(names.begin(), names.end());
  return names;
}

// Each store file with its inode and change time: a file written again
// (atomically replaced) shows up as a different entry.
std::map<std::string, std::pair<ino_t, long>> storeFiles() {
  std::map<std::string, std::pair<ino_t, long>> files;
  // With an error code the iterator doesn't throw: a folder that can't be opened gives an empty
  // map, and an error while advancing ends the loop.
  std::error_code ec;
  for (fs::directory_iterator it(storeFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // The change time is folded into nanoseconds, so 2 s and 5 ns become 2000000005. An entry that
    // can't be examined is left out.
    if (::stat(it->path().c_str(), &st) == 0)
      files[it->path().filename().string()] = {st.st_ino,
                                               st.st_ctim.tv_sec * 1000000000L + st.st_ctim.tv_nsec};
  }
  return files;
}

// Asks the key pair store for the path, which works for a label whose file is gone too; the tests
// rely on that to check that a key pair was deleted.
fs::path keyFile(const std::string& keyLabel) { return support::QGCKeychain().keyPairs().file(keyLabel); }

class HeartbeatTest : public policydtest::PolicydTest {
 protected:
  // Each test starts a daemon of its own and then opens a client for the heartbeat domain.
  // `client()` may not be used before this has run.
  void SetUp() override {
    startDaemon();
    client_ = std::make_unique<QAVGlobalSettingsClient>(kHeartbeat);
  }

  QAVGlobalSettingsClient& client() { return *client_; }

  // Sends a command (one-way) and waits until the daemon has served it:
  // calls on one connection are served in order.
  void send(const std::string& key, const Value& value) {
    client().setObject(value, key, kSender);
    // The answer is thrown away; what counts is that this call waits for a reply, which the
    // one-way `setObject` before it doesn't. Without it a test could read the settings or the
    // store before the command has finished.
    client().stringForKey("Settled");
    // A failed assertion here returns from `send` alone. The failure is recorded, but the calling
    // test goes on with its next line.
    ASSERT_FALSE(client().recentException());
  }

  // The value as saved in the domain's file; null when absent.
  Value stored(const std::string& key) {
    // `find` points into this local copy, so the value is returned by copy. The null value for an
    // absent key lets a test tell "not stored" from "stored but empty", a difference several edge
    // cases depend on.
    const Value all = client().dictionaryRepresentation();
    const Value* value = all.find(key);
    return value ? *value : Value();
  }

  // How many log lines contain `text`; with `atEnd`, how many end with it.
  long logged(const std::string& text, bool atEnd = false) const {
    // Reads the whole log at each call, so a count covers everything logged so far, not just the
    // last command's lines. A line counts once however often the text occurs in it.
    std::istringstream lines(syslog());
    long count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (atEnd ? line.ends_with(text) : line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  // A signing request made by the daemon for the label, and a certificate
  // the cloud issues for it.
  std::string requestFor(const std::string& keyLabel) {
    send(kHeartbeatCreateCSR, Value(keyLabel));
    // `find` returns a pointer into the temporary that `stored` gives back, which lives until the
    // end of this statement. Splitting the expression in two would leave the pointer dangling. The
    // result is "" when no request was recorded.
    return textOf(stored(kHeartbeatEPCertificatesWithIds).find(keyLabel), kHeartbeatEPCSR);
  }
  // Leaves the request open in the daemon, which installing the certificate depends on. The
  // subject comes from the request: the label QuarixEPKey-two leads to the common name
  // QuarixEP-two.
  platform::X509Ptr certificateFor(const std::string& keyLabel) {
    return pki().cloud.issueForRequest(requestFor(keyLabel));
  }

  // Treats a null dictionary and a missing key alike, so callers can pass the result of `find`
  // unchecked.
  static std::string textOf(const Value* dictionary, const char* key) {
    const Value* value = dictionary ? dictionary->find(key) : nullptr;
    return value ? value->stringValue() : "";
  }

 private:
  std::unique_ptr<QAVGlobalSettingsClient> client_;
};

TEST_F(HeartbeatTest, PublishedWithTheHeartbeatDefaults) {
  // The certificate settings are not among the defaults: they stay absent until a command stores
  // them.
  const std::pair<const char*, Value> defaults[] = {
      {kHeartbeatPolicyRevId, Value("")},
      {kHeartbeatEnabled, Value(false)},
      {kHeartbeatDestinationAddress, Value("")},
      {kHeartbeatDestinationPort, Value("")},
      {kHeartbeatTriggerDaysBefore, Value(0)},
      {kHeartbeatSwitchDaysAfter, Value(0)},
      {kHeartbeatMsgTrailEnabled, Value(false)},
      {kHeartbeatInterval, Value(15.0)},
      {kHeartbeatCertCheckInterval, Value(3600)},
      {kHeartbeatHealthXPCRequestCount, Value(0)},
      {kHeartbeatHealthXPCLastRequestTime, Value("")},
  };
  const Value file = client().dictionaryRepresentation();
  EXPECT_EQ(file.count(), std::size(defaults));  // standardized at start-up, nothing else
  for (const auto& [key, value] : defaults) {
    const Value* saved = file.find(key);
    // Asserts rather than expects, since the next two lines dereference the pointer.
    ASSERT_TRUE(saved) << key;
    EXPECT_EQ(*saved, value) << key;
    // Checked apart from equality so that a number has to be saved in its own kind: the interval
    // as the floating-point 15.0, the check interval as the integer 3600.
    EXPECT_EQ(saved->kind(), value.kind()) << key;
  }
}

TEST_F(HeartbeatTest, CACertificatesFollowTheWantedSet) {
  const Value sA(subjectOf(pki().caA.certificate())), sB(subjectOf(pki().caB.certificate()));
  // The unusable text sits between two good certificates to show that it is skipped alone: {A,
  // text, B} is recorded as {A, B}, in the order sent.
  send(kHeartbeatCACertificates, Value(Array{Value(pki().caA.certificatePem()), Value("not a certificate"),
                                             Value(pki().caB.certificatePem())}));
  EXPECT_EQ(stored(kHeartbeatCACertificates), Value(Array{sA, sB}));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Heartbeat Test CA A", "Heartbeat Test CA B"}));
  EXPECT_EQ(
      logged("Failed to verify the received CA certificate; error: Error Domain=QGCKeychainErrorDomain"), 1);

  // Removal by common name: the first subject naming it, nothing without one.
  send(kHeartbeatRemoveCACertificate, Value("Heartbeat Test CA Z"));
  // CA Z matches no recorded subject, so the list keeps both entries.
  EXPECT_EQ(stored(kHeartbeatCACertificates), Value(Array{sA, sB}));
  send(kHeartbeatRemoveCACertificate, Value("Heartbeat Test CA A"));
  EXPECT_EQ(stored(kHeartbeatCACertificates), Value(Array{sB}));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Heartbeat Test CA B"}));

  // A store that may not be written keeps out what could not be added.
  fs::permissions(storeFolder(), fs::perms(0775));
  // The group-writable mode set just before makes the store refuse additions. B is already there
  // and stays listed, while C can't be added and is left out, so the setting names nothing that
  // the store lacks.
  send(kHeartbeatCACertificates,
       Value(Array{Value(pki().caB.certificatePem()), Value(pki().caC.certificatePem())}));
  EXPECT_EQ(stored(kHeartbeatCACertificates), Value(Array{sB}));
  EXPECT_EQ(
      logged("Adding the CA certificate to the keychain failed; error: Error Domain=QGCKeychainErrorDomain"),
      1);
  // Puts the mode back before the store is listed again; the listing then shows that the failed
  // addition left nothing behind and didn't cost B its place.
  fs::permissions(storeFolder(), fs::perms(0755));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Heartbeat Test CA B"}));
}

TEST_F(HeartbeatTest, ApplianceCertificatesAreKeptBySubjectAndSerial) {
  // The identifiers chosen by the sender become the keys of the recorded setting. The bad entry is
  // dropped with its identifier and doesn't stop the other two.
  send(kHeartbeatUTMCertificates, Value(Dictionary{{"utm-1", Value(pki().utm1.certificatePem())},
                                                   {"utm-bad", Value("not a certificate")},
                                                   {"utm-2", Value(pki().utm2.certificatePem())}}));
  EXPECT_EQ(stored(kHeartbeatUTMCertificates),
            Value(Dictionary{{"utm-1", utmEntry(pki().utm1)}, {"utm-2", utmEntry(pki().utm2)}}));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Appliance One", "Appliance Two"}));
  EXPECT_EQ(
      logged("Failed to verify the received UTM certificate; error: Error Domain=QGCKeychainErrorDomain"), 1);

  // The command carries the complete wanted set, not an addition to it: utm-2 is missing here and
  // so disappears from both the setting and the store.
  send(kHeartbeatUTMCertificates, Value(Dictionary{{"utm-1", Value(pki().utm1.certificatePem())}}));
  EXPECT_EQ(stored(kHeartbeatUTMCertificates), Value(Dictionary{{"utm-1", utmEntry(pki().utm1)}}));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"Appliance One"}));
}

TEST_F(HeartbeatTest, AnEndpointCertificatesWholeLife) {
  // Requested: the request is recorded, signed by the label's new key pair.
  const std::string request = requestFor("QuarixEPKey-one");
  // An empty certificate id next to a filled request marks the request as open. Installing a
  // certificate turns this around: the request is emptied and the id filled in.
  EXPECT_EQ(
      stored(kHeartbeatEPCertificatesWithIds),
      Value(Dictionary{{"QuarixEPKey-one", Value(Dictionary{{kHeartbeatEPCSR, Value(request)},
                                                            {kHeartbeatEPCertificateId, Value("")}})}}));
  const auto parsed = readRequest(request);
  ASSERT_TRUE(parsed);
  // A request is signed with the private key that matches the public key inside it, so checking it
  // against its own key shows that the two belong together.
  EXPECT_EQ(X509_REQ_verify(parsed.get(), X509_REQ_get0_pubkey(parsed.get())), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(parsed.get()), NID_sha256WithRSAEncryption);
  char commonName[256] = "";
  X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(parsed.get()), NID_commonName, commonName,
                            sizeof commonName);
  // The common name is the key label with its prefix exchanged and the rest kept: QuarixEPKey-one
  // becomes QuarixEP-one. This is how an incoming certificate is later matched to its key pair.
  EXPECT_STREQ(commonName, "QuarixEP-one");
  // The private key file may be read and written by its owner alone.
  EXPECT_EQ(fs::status(keyFile("QuarixEPKey-one")).permissions(), fs::perms(0600));

  // Installed, and current as the first one.
  const auto one = pki().cloud.issueForRequest(request);
  const Value subjectOne(subjectOf(one.get()));
  const Value installedOne(Dictionary{{kHeartbeatEPCSR, Value("")},
                                      {kHeartbeatEPCertificateId, Value("id-1")},
                                      {kHeartbeatCertificateSubjectInfo, subjectOne}});
  send(kHeartbeatEPCertificates, Value(Dictionary{{"id-1", Value(pemOf(one.get()))}}));
  EXPECT_EQ(stored(kHeartbeatEPCertificates), Value(Dictionary{{"id-1", subjectOne}}));
  EXPECT_EQ(stored(kHeartbeatEPCertificatesWithIds), Value(Dictionary{{"QuarixEPKey-one", installedOne}}));
  EXPECT_EQ(stored(kHeartbeatCurrentEPCertificate), Value("id-1"));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"QuarixEP-one"}));

  // Renewed by the next command: it stays as it is.
  send(kHeartbeatEPCertificates, Value(Dictionary{{"id-1", Value(pemOf(one.get()))}}));
  EXPECT_EQ(stored(kHeartbeatEPCertificatesWithIds), Value(Dictionary{{"QuarixEPKey-one", installedOne}}));
  EXPECT_EQ(stored(kHeartbeatCurrentEPCertificate), Value("id-1"));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"QuarixEP-one"}));

  // Not renewed by a command that installs another: it goes with its key
  // pair, and the current certificate becomes the one installed.
  const auto two = certificateFor("QuarixEPKey-two");
  const Value subjectTwo(subjectOf(two.get()));
  send(kHeartbeatEPCertificates, Value(Dictionary{{"id-2", Value(pemOf(two.get()))}}));
  EXPECT_EQ(stored(kHeartbeatEPCertificates), Value(Dictionary{{"id-2", subjectTwo}}));
  EXPECT_EQ(stored(kHeartbeatEPCertificatesWithIds).count(), 1u);
  EXPECT_TRUE(stored(kHeartbeatEPCertificatesWithIds).find("QuarixEPKey-two"));
  EXPECT_EQ(stored(kHeartbeatCurrentEPCertificate), Value("id-2"));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"QuarixEP-two"}));
  // Dropping the certificate also has to delete its private key, not just the record.
  EXPECT_FALSE(fs::exists(keyFile("QuarixEPKey-one")));

  // Removed with its key pair.
  send(kHeartbeatRemoveKeyPair, Value("QuarixEPKey-two"));
  // Removing the last label leaves empty dictionaries and an empty current id rather than absent
  // settings. The certificate and the key file have to go as well, so one command clears the three
  // settings, the store and the key folder.
  EXPECT_EQ(stored(kHeartbeatEPCertificatesWithIds), Value(Dictionary{}));
  EXPECT_EQ(stored(kHeartbeatEPCertificates), Value(Dictionary{}));
  EXPECT_EQ(stored(kHeartbeatCurrentEPCertificate), Value(""));
  EXPECT_TRUE(storeNames().empty());
  EXPECT_FALSE(fs::exists(keyFile("QuarixEPKey-two")));
  // The earlier loss of QuarixEP-one isn't counted here because the text names the certificate.
  EXPECT_EQ(logged("Successully removed the certificate QuarixEP-two from the Quarix keychain"), 1);
  EXPECT_EQ(logged("Successully removed the key pair with QuarixEPKey-two key label"), 1);
}

TEST_F(HeartbeatTest, ACommandThatRenewsNothingListsNothingTheStoreLacks) {
  const auto one = certificateFor("QuarixEPKey-one");
  send(kHeartbeatEPCertificates, Value(Dictionary{{"id-1", Value(pemOf(one.get()))}}));
  ASSERT_EQ(stored(kHeartbeatCurrentEPCertificate), Value("id-1"));
  // Opened before the empty command so that the two kinds of label can be told apart: one with an
  // installed certificate, which must go, and one still waiting, which must stay.
  const std::string open = requestFor("QuarixEPKey-open");

  send(kHeartbeatEPCertificates, Value(Dictionary{}));
  EXPECT_TRUE(storeNames().empty());
  EXPECT_EQ(stored(kHeartbeatEPCertificates), Value(Dictionary{}));
  // With no certificate installed to take its place, the current id is emptied instead of moving
  // on.
  EXPECT_EQ(stored(kHeartbeatCurrentEPCertificate), Value(""));
  // The request still open stays, with its key pair.
  EXPECT_EQ(
      stored(kHeartbeatEPCertificatesWithIds),
      Value(Dictionary{{"QuarixEPKey-open", Value(Dictionary{{kHeartbeatEPCSR, Value(open)},
                                                             {kHeartbeatEPCertificateId, Value("")}})}}));
  EXPECT_FALSE(fs::exists(keyFile("QuarixEPKey-one")));
  EXPECT_TRUE(fs::exists(keyFile("QuarixEPKey-open")));

  // Nothing of a label left is ever deleted again.
  send(kHeartbeatEPCertificates, Value(Dictionary{}));
  // The second empty command must find nothing to delete. Had the first one left a record of
  // QuarixEPKey-one behind, the second would try to remove a certificate that is already gone and
  // log a failure.
  EXPECT_EQ(logged("Failed to remove the certificate"), 0);
}

// Every certificate of one command that cannot be installed is logged and
// skipped alone; names without their prefix have no counterpart.
TEST_F(HeartbeatTest, EndpointCertificatesWithoutAnOpenRequestAreNotInstalled) {
  // The one certificate with an open request; it has to be installed although the five others in
  // the same command are refused.
  const auto sound = certificateFor("QuarixEPKey-one");
  // `logged` is null where the message has no error part and needs the separate check below. "ab"
  // is shorter than the nine characters of QuarixEP-, so a prefix may not be cut off without
  // looking at the length. "Old QuarixEP-one" holds the prefix at offset 4 and is still refused:
  // it has to stand at the very beginning.
  const struct {
    const char* id;
    std::string pem;
    const char* logged;
  } certificates[] = {
      {"no_request", pki().cloud.issue("QuarixEP-none").certificatePem(),
       "Adding the Endpoint certificate to the keychain failed; error: Error Domain=QGCKeychainErrorDomain "
       "Code=6 "
       "\"No certificate signing request is open for the key label QuarixEPKey-none\""},
      {"shorter_than_prefix", pki().cloud.issue("ab").certificatePem(),
       "error: Error Domain=QGCKeychainErrorDomain Code=5 \"The common name 'ab' does not begin with "
       "QuarixEP-\""},
      {"prefix_inside", pki().cloud.issue("Old QuarixEP-one").certificatePem(),
       "\"The common name 'Old QuarixEP-one' does not begin with QuarixEP-\""},
      {"blank_name", pki().cloud.issue(" ").certificatePem(), nullptr},
      {"not_pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "Failed to create certificate; error: Error Domain=QGCKeychainErrorDomain Code=1"},
  };
  // All six certificates travel in one command, so a refusal that ended the command early would
  // show as a missing message or a missing installation.
  Dictionary command{{"sound", Value(pemOf(sound.get()))}};
  for (const auto& c : certificates) command.set(c.id, Value(c.pem));
  send(kHeartbeatEPCertificates, Value(command));

  EXPECT_EQ(stored(kHeartbeatEPCertificates), Value(Dictionary{{"sound", Value(subjectOf(sound.get()))}}));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"QuarixEP-one"}));
  for (const auto& c : certificates) {
    if (c.logged) {
      EXPECT_EQ(logged(c.logged), 1) << c.id;
    }
  }
  // Matched at the end of the line because the other refusals use the same words but go on with ";
  // error: ...". A plain search would count those lines as well.
  EXPECT_EQ(logged("Adding the Endpoint certificate to the keychain failed", true), 1);  // the blank name

  // A key label without the prefix makes no request and finds nothing.
  const Value withIds = stored(kHeartbeatEPCertificatesWithIds);
  send(kHeartbeatCreateCSR, Value("ab"));
  EXPECT_EQ(logged("Failed to create certificate signing request; error: Error Domain=QGCKeychainErrorDomain "
                   "Code=5 \"The key label 'ab' does not begin with QuarixEPKey-\""),
            1);
  // Removal looks for the request, the certificate and the key pair one after another. Each miss
  // is logged and the next step still runs, hence three messages from one command.
  send(kHeartbeatRemoveKeyPair, Value("ab"));
  EXPECT_EQ(logged("There is no CSR generated for the specified 'ab' key label"), 1);
  EXPECT_EQ(logged("There is no Endpoint certificate 'ab' from the Quarix Cloud"), 1);
  EXPECT_EQ(
      logged(
          "Failed to remove key pair with ab key label; error: Error Domain=QGCKeychainErrorDomain Code=3"),
      1);
  EXPECT_EQ(stored(kHeartbeatEPCertificatesWithIds), withIds);
  EXPECT_EQ(stored(kHeartbeatCurrentEPCertificate), Value("sound"));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"QuarixEP-one"}));
}

// Puts a server certificate and its intermediate before the authenticator, without the root, so
// the answer depends on whether that root is a known anchor. A new authenticator is made for each
// call, so the second answer doesn't come from an object that already gave the first.
platform::http::ChallengeDisposition uploadTrustAnswer() {
  const auto& servers = certfixtures::sharedServerPki();
  support::QGCServerAuthenticator authenticator;
  platform::http::AuthenticationChallenge challenge(
      {certfixtures::kServerHost, 443, "https", platform::http::kAuthenticationMethodServerTrust},
      trusttest::serverTrustOf({servers.server.certificate(), servers.intermediate.certificate()}));
  authenticator.verifyServerAuthenticationForChallenge(challenge);
  return challenge.disposition();
}

TEST_F(HeartbeatTest, CACertificatesInstalledHereAreNoAnchorsOfServerTrust) {
  const auto& servers = certfixtures::sharedServerPki();
  send(kHeartbeatCACertificates, Value(Array{Value(servers.root.certificatePem())}));
  // Has to hold before the next check means anything: if the root had not been installed at all,
  // the refusal would prove nothing about the heartbeat's store.
  ASSERT_EQ(storeNames(), (std::vector<std::string>{"Quarix Test Server Root"}));
  EXPECT_EQ(uploadTrustAnswer(), platform::http::ChallengeDisposition::cancelAuthenticationChallenge);

  // The same root as an anchor of server trust is trusted.
  ASSERT_TRUE(support::QGCServerAuthenticator::serverCertificateStore()->add(servers.root.certificate()));
  // The chain and host are the same as before. What changed is that the root now is in the server
  // trust store too, so the two stores are shown to be separate.
  EXPECT_EQ(uploadTrustAnswer(), platform::http::ChallengeDisposition::useCredential);
}

// One edge case each: what is sent first, the command, and what follows.
struct EdgeCase {
  std::vector<std::pair<const char*, Value>> before;
  // The one command under test. Its announcements are judged apart from those of `before`, which
  // are sent ahead of a marker key.
  std::pair<const char*, Value> command;
  std::vector<std::pair<const char*, Value>> stored;  // a null value: absent
  std::vector<std::string> storeNames;
  // Compares inodes and change times, so even rewriting a file with the same content fails. False
  // means that this isn't checked, not that the store has to change.
  bool storeUntouched = false;
  // Compared as an exact set: a missing key fails as much as an extra one, and an empty set means
  // that the command may announce nothing. Repeated announcements of one key count once.
  std::set<std::string> announced;  // the keys the command announces
  // Has to appear in exactly one log line; an empty string skips the check.
  std::string logged;
};

// The cases are built at the first call, inside a running test, so registering the tests by name
// doesn't already create certificates. An unknown name makes `at` throw.
const EdgeCase& edgeCase(const std::string& name) {
  static const std::map<std::string, EdgeCase> cases = [] {
    const Value caPems(Array{Value(pki().caA.certificatePem()), Value(pki().caB.certificatePem())});
    const Value caSubjects(
        Array{Value(subjectOf(pki().caA.certificate())), Value(subjectOf(pki().caB.certificate()))});
    const Value utmPems(Dictionary{{"utm-1", Value(pki().utm1.certificatePem())},
                                   {"utm-2", Value(pki().utm2.certificatePem())}});
    const std::vector<std::string> caNames{"Heartbeat Test CA A", "Heartbeat Test CA B"};
    const std::vector<std::string> utmNames{"Appliance One", "Appliance Two"};
    std::map<std::string, EdgeCase> made;
    // Sending what is already in place must be without effect: no file is written again and no
    // change is announced.
    made["same_ca_array_twice"] = {{{kHeartbeatCACertificates, caPems}},
                                   {kHeartbeatCACertificates, caPems},
                                   {{kHeartbeatCACertificates, caSubjects}},
                                   caNames,
                                   true,
                                   {},
                                   ""};
    // An empty array is a valid wanted set: it clears the store and is recorded as an empty array,
    // not as an absent setting.
    made["empty_ca_array"] = {{{kHeartbeatCACertificates, caPems}},
                              {kHeartbeatCACertificates, Value(Array{})},
                              {{kHeartbeatCACertificates, Value(Array{})}},
                              {},
                              false,
                              {kHeartbeatCACertificates},
                              ""};
    // Even with its only certificate refused, the command stores and announces both endpoint
    // dictionaries, empty. The current id was never set, so it stays absent and unannounced.
    made["ep_certificate_without_request"] = {
        {},
        {kHeartbeatEPCertificates,
         Value(Dictionary{{"id-x", Value(pki().cloud.issue("QuarixEP-stray").certificatePem())}})},
        {{kHeartbeatEPCertificates, Value(Dictionary{})},
         {kHeartbeatEPCertificatesWithIds, Value(Dictionary{})},
         {kHeartbeatCurrentEPCertificate, Value()}},
        {},
        false,
        {kHeartbeatEPCertificates, kHeartbeatEPCertificatesWithIds},
        "Adding the Endpoint certificate to the keychain failed; error: "};
    // The removal key itself must stay absent: a command that ran leaves its result in the
    // certificate setting and doesn't save its own value.
    made["unknown_utm_id"] = {
        {{kHeartbeatUTMCertificates, utmPems}},
        {kHeartbeatRemoveUTMCertificate, Value("utm-9")},
        {{kHeartbeatUTMCertificates,
          Value(Dictionary{{"utm-1", utmEntry(pki().utm1)}, {"utm-2", utmEntry(pki().utm2)}})},
         {kHeartbeatRemoveUTMCertificate, Value()}},
        utmNames,
        true,
        {},
        ""};
    made["known_utm_id"] = {{{kHeartbeatUTMCertificates, utmPems}},
                            {kHeartbeatRemoveUTMCertificate, Value("utm-2")},
                            {{kHeartbeatUTMCertificates, Value(Dictionary{{"utm-1", utmEntry(pki().utm1)}})},
                             {kHeartbeatRemoveUTMCertificate, Value()}},
                            {"Appliance One"},
                            false,
                            {kHeartbeatUTMCertificates},
                            ""};
    // A blank label isn't run as a command. The value is saved and announced under the key like an
    // ordinary setting, unlike in the two cases above.
    made["blank_key_pair_removal"] = {{},
                                      {kHeartbeatRemoveKeyPair, Value(" \t")},
                                      {{kHeartbeatRemoveKeyPair, Value(" \t")}},
                                      {},
                                      true,
                                      {kHeartbeatRemoveKeyPair},
                                      ""};
    // The key expects a string, so the number 7 goes the base class's way: it is saved as sent,
    // and no request is recorded.
    made["request_for_a_number"] = {
        {},
        {kHeartbeatCreateCSR, Value(7)},
        {{kHeartbeatCreateCSR, Value(7)}, {kHeartbeatEPCertificatesWithIds, Value()}},
        {},
        true,
        {kHeartbeatCreateCSR},
        ""};
    return made;
  }();
  return cases.at(name);
}

class HeartbeatEdgeCase : public HeartbeatTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HeartbeatEdgeCase, HoldsAfterTheCommand) {
  const EdgeCase& c = edgeCase(GetParam());
  // Has to exist before the first command is sent, or the marker searched for below could be
  // missed.
  policydtest::ChangeLog changes;
  for (const auto& [key, value] : c.before) send(key, value);
  // Marks where the tested command's changes begin. Whatever the preparing commands announced
  // comes earlier and is left out.
  send("BeforeTheCommand", Value(true));
  // Taken after the preparing commands, so that the files they wrote don't count as changes.
  const auto storeBefore = storeFiles();
  send(c.command.first, c.command.second);
  send("AfterTheCommand", Value(true));

  for (const auto& [key, value] : c.stored) EXPECT_EQ(stored(key), value) << key;
  EXPECT_EQ(storeNames(), c.storeNames);
  if (c.storeUntouched) {
    EXPECT_EQ(storeFiles(), storeBefore);
  }
  // Announcements reach the log separately from the replies `send` waits for, so the test waits
  // for the closing marker before it looks at what came between.
  const auto all = changes.waitForKey("AfterTheCommand");
  const auto from = std::find_if(all.begin(), all.end(),
                                 [](const auto& change) { return change.key == "BeforeTheCommand"; });
  // Stops the test here, since stepping past the end iterator below would be undefined.
  ASSERT_NE(from, all.end());
  std::set<std::string> announced;
  // Collects the keys strictly between the markers. For known_utm_id the log runs
  // BeforeTheCommand, the UTM certificates key, AfterTheCommand, which leaves the one key that the
  // case lists.
  for (auto it = std::next(from); it != all.end() && it->key != "AfterTheCommand"; ++it) {
    announced.insert(it->key);
    EXPECT_EQ(it->sender, kSender.stringValue());
  }
  EXPECT_EQ(announced, c.announced);
  if (!c.logged.empty()) {
    EXPECT_EQ(logged(c.logged), 1);
  }
}

// Each string must be a key of the map in `edgeCase`. It also becomes the end of the test's name,
// so it has to be unique and made of letters, digits and underscores. A new case needs an entry in
// both places.
INSTANTIATE_TEST_SUITE_P(Commands, HeartbeatEdgeCase,
                         ::testing::Values("same_ca_array_twice", "empty_ca_array",
                                           "ep_certificate_without_request", "unknown_utm_id", "known_utm_id",
                                           "blank_key_pair_removal", "request_for_a_number"),
                         [](const auto& info) { return info.param; });

}  // namespace
