// The flat interface's conventions over every entry point, its issued
// strings, configuration texts and cancel flag, and the calls in the order
// the update daemon makes them against the HTTP stand-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>

#include "updatelib/QU/Metadata.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/QU.h"
#include "updatelib/QU/session_test_support.h"

namespace {

using namespace qutest;

// The session pointer the interface hands out is a QU::Handle, so the tests can look at state that
// has no entry point of its own. Product handles are QU::PHandle and must not be passed here.
QU::Handle& internal(void* session) { return *static_cast<QU::Handle*>(session); }

// A session made and ended through the interface.
class Session {
 public:
  // The session ends with the object, and copying is ruled out because two owners would end the
  // same session twice. A destructor cannot hand a failure back, so the answer is checked with
  // EXPECT.
  Session() : handle_(QU_beginSession()) {}
  ~Session() { EXPECT_EQ(QU_endSession(handle_), 0); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void* get() const { return handle_; }
  QU::Handle& operator*() const { return internal(handle_); }
  QU::Handle* operator->() const { return &internal(handle_); }

 private:
  void* handle_;
};

// Brings pointer answers to 1 or 0 so that one function type serves all rows. A string given out
// here is not freed by the row; the session's end takes care of it.
std::intptr_t answered(const void* pointer) { return pointer != nullptr ? 1 : 0; }

// Does nothing; the tests only need its address, to register it and to find it again.
QU_Result progress(void*, void*, const char*, int) { return 0; }
void remoteFile() {}

// One entry point. Pointer answers count as 1 (given) or 0 (null). The
// expected answer and last error are those of a fresh session without
// metadata; rows on a product get a handle QU_addProduct made there. A null
// handle gets 0 from a pointer answer, else 2, unless the row says another.
constexpr std::intptr_t kByKind = -2;
// The last member has a default so that only a row whose null answer follows neither rule has to
// name it. The marker is -2 because -1 is a real answer, that of QU_readDistributionFileData.
struct EntryRow {
  const char* name;
  // When set, call is given a product handle in place of the session.
  bool onProduct;
  bool pointer;
  // Whether the call clears the error details on entry. A call that leaves them may still set the
  // last error: QU_getProductRelease keeps the details and yet ends with 2.
  bool resets;
  std::function<std::intptr_t(void*)> call;
  std::intptr_t answer;
  // The value after the call. The test puts 9 there beforehand, so 9 means untouched and 0 means
  // reset with nothing recorded since.
  int lastError;
  std::intptr_t nullAnswer = kByKind;
};

// A given answer does not imply a last error of 0: QU_queryDistributionFileData returns a string
// and still records 2. New entry points belong in this table, as the null handle and reset rules
// are checked from it.
std::vector<EntryRow> entryRows() {
  return {
      {"QU_getLastError", false, false, false, [](void* s) { return QU_getLastError(s); }, 9, 9},
      {"QU_getErrorDetails", false, true, false, [](void* s) { return answered(QU_getErrorDetails(s)); }, 1, 9},
      {"QU_freeString", false, false, true, [](void* s) { return QU_freeString(s, nullptr); }, 0, 0},
      {"QU_setLoggingLevel", false, false, true, [](void* s) { return QU_setLoggingLevel(s, 6); }, 0, 0},
      {"QU_getLogEntry", false, true, true, [](void* s) { return answered(QU_getLogEntry(s)); }, 0, 0},
      {"QU_toUTF8", false, true, true, [](void* s) { return answered(QU_toUTF8(s)); }, 0, 3},
      {"QU_setLanguage", false, false, true, [](void* s) { return QU_setLanguage(s, nullptr); }, 0, 0},
      {"QU_setCertificatePath", false, false, true, [](void* s) { return QU_setCertificatePath(s, "/c"); }, 0, 0},
      {"QU_setLocalRepository", false, false, true, [](void* s) { return QU_setLocalRepository(s, "/r"); }, 0, 0},
      {"QU_setLocalName", false, false, true, [](void* s) { return QU_setLocalName(s, "n"); }, 0, 0},
      {"QU_setRemoteName", false, false, true, [](void* s) { return QU_setRemoteName(s, "n"); }, 0, 0},
      {"QU_protectLocalFile", false, false, true, [](void* s) { return QU_protectLocalFile(s, "f"); }, 0, 0},
      {"QU_addUpdateSource", false, false, true,
       [](void* s) { return QU_addUpdateSource(s, "QUARIX", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       0, 0},
      {"QU_addQuarixLocation", false, false, true, [](void* s) { return QU_addQuarixLocation(s, "http://v/"); }, 0,
       0},
      {"QU_setUserAgent", false, false, true, [](void* s) { return QU_setUserAgent(s, nullptr); }, 0, 0},
      {"QU_addRedirect", false, false, true, [](void* s) { return QU_addRedirect(s, "", ""); }, 0, 0},
      {"QU_resetRedirect", false, false, true, [](void* s) { return QU_resetRedirect(s); }, 0, 0},
      {"QU_setImpersonationAccount", false, false, true,
       [](void* s) { return QU_setImpersonationAccount(s, nullptr, nullptr); }, 0, 0},
      {"QU_setRemoteFileCallback", false, false, true,
       [](void* s) { return QU_setRemoteFileCallback(s, remoteFile, s, nullptr); }, 0, 0},
      {"QU_setProgressCallback", false, false, true, [](void* s) { return QU_setProgressCallback(s, progress, s); },
       0, 0},
      {"QU_addCache", false, false, true, [](void* s) { return QU_addCache(s, "/cache"); }, 0, 0},
      {"QU_readRemoteMetadata", false, false, true, [](void* s) { return QU_readRemoteMetadata(s); }, 2, 0},
      {"QU_readLocalMetadata", false, false, true, [](void* s) { return QU_readLocalMetadata(s); }, 0, 0},
      {"QU_freeMetadata", false, false, true, [](void* s) { return QU_freeMetadata(s); }, 0, 0},
      {"QU_queryWarehouseMetadata", false, true, true,
       [](void* s) { return answered(QU_queryWarehouseMetadata(s, "LastModified", 0)); }, 0, 2},
      {"QU_getProductRelease", false, true, false, [](void* s) { return answered(QU_getProductRelease(s)); }, 0, 2},
      {"QU_addProduct", false, true, true, [](void* s) { return answered(QU_addProduct(s, "Q", "1", nullptr)); }, 1,
       0},
      {"QU_removeProduct", true, false, true, [](void* p) { return QU_removeProduct(p); }, 0, 0},
      {"QU_getSession", true, true, false, [](void* p) { return answered(QU_getSession(p)); }, 1, 9},
      {"QU_queryProductMetadata", true, true, true,
       [](void* p) { return answered(QU_queryProductMetadata(p, "Line", 0)); }, 0, 2},
      {"QU_addFilter", true, false, true, [](void* p) { return QU_addFilter(p, 1, 0, nullptr); }, 0, 0},
      {"QU_addDistribution", true, false, true,
       [](void* p) { return QU_addDistribution(p, "/d", 0, nullptr, nullptr); }, 0, 0},
      {"QU_protectDistributionFile", true, false, true,
       [](void* p) { return QU_protectDistributionFile(p, "/d", "f"); }, 2, 0},
      {"QU_getSynchroniseStatus", true, false, true, [](void* p) { return QU_getSynchroniseStatus(p); }, 11, 0},
      {"QU_getDistributionStatus", true, false, true, [](void* p) { return QU_getDistributionStatus(p, "/d"); }, 2,
       0},
      // Nothing synchronised and no local repository: nothing to distribute.
      {"QU_distribute", false, false, true, [](void* s) { return QU_distribute(s, 1); }, 0, 0},
      // Counts records; every failure, a null product too, is -1.
      {"QU_readDistributionFileData", true, false, true,
       [](void* p) { return QU_readDistributionFileData(p, "/d"); }, -1, 4, -1},
      {"QU_queryDistributionFileData", false, true, true,
       [](void* s) { return answered(QU_queryDistributionFileData(s, 0, "Path")); }, 1, 2},
      {"QU_freeDistributionFileData", false, false, true, [](void* s) { return QU_freeDistributionFileData(s); },
       0, 0},
      // May come from any thread, so it leaves the last error alone.
      {"QU_cancel", false, false, false, [](void* s) { return QU_cancel(s); }, 0, 9},
  };
}

TEST(InterfaceTest, EveryEntryPointAnswersANullHandleAndResetsTheLastErrorOnEntry) {
  for (const auto& row : entryRows()) {
    SCOPED_TRACE(row.name);
    // The row's own null answer wins; otherwise a pointer call has to give null, counted as 0, and
    // any other call 2.
    EXPECT_EQ(row.call(nullptr), row.nullAnswer != kByKind ? row.nullAnswer : row.pointer ? 0 : 2);

    Session session;
    // The product has to be made before the 9 and "old" are set, because QU_addProduct resets both
    // itself.
    void* handle = row.onProduct ? QU_addProduct(session.get(), "QAV", "1.0", nullptr) : session.get();
    ASSERT_NE(handle, nullptr);
    // Values that no reset would leave behind, so that a cleared state and an untouched one can be
    // told apart.
    session->setLastError(9);
    session->setErrorDetails("old");
    EXPECT_EQ(row.call(handle), row.answer);
    // Read from the session for product rows too: a product's failures are recorded in the session
    // it belongs to.
    EXPECT_EQ(QU_getLastError(session.get()), row.lastError);
    EXPECT_EQ(session->errorDetails(), row.resets ? "" : "old");
  }
  // Kept out of the table, since the call on a live handle would end the session before the
  // Session object does.
  EXPECT_EQ(QU_endSession(nullptr), 2);
}

// Required texts: null and empty both give 2 and store nothing.
TEST(InterfaceTest, RequiredTexts) {
  // Each function gets the session, a product and the text, and uses whichever of the two handles
  // its entry point takes. The entry point with two required texts has a row for each, the other
  // text being valid.
  const std::vector<std::pair<const char*, std::function<int(void*, void*, const char*)>>> rows = {
      {"QU_setCertificatePath", [](void* s, void*, const char* t) { return QU_setCertificatePath(s, t); }},
      {"QU_setLocalRepository", [](void* s, void*, const char* t) { return QU_setLocalRepository(s, t); }},
      {"QU_setLocalName", [](void* s, void*, const char* t) { return QU_setLocalName(s, t); }},
      {"QU_setRemoteName", [](void* s, void*, const char* t) { return QU_setRemoteName(s, t); }},
      {"QU_protectLocalFile", [](void* s, void*, const char* t) { return QU_protectLocalFile(s, t); }},
      {"QU_addUpdateSource",
       [](void* s, void*, const char* t) { return QU_addUpdateSource(s, t, "u", "p", "", "", "", nullptr); }},
      {"QU_addQuarixLocation", [](void* s, void*, const char* t) { return QU_addQuarixLocation(s, t); }},
      {"QU_addCache", [](void* s, void*, const char* t) { return QU_addCache(s, t); }},
      {"QU_addDistribution", [](void*, void* p, const char* t) { return QU_addDistribution(p, t, 0, "a", "b"); }},
      {"QU_protectDistributionFile path",
       [](void*, void* p, const char* t) { return QU_protectDistributionFile(p, t, "f"); }},
      {"QU_protectDistributionFile name",
       [](void*, void* p, const char* t) { return QU_protectDistributionFile(p, "/d", t); }},
      {"QU_getDistributionStatus", [](void*, void* p, const char* t) { return QU_getDistributionStatus(p, t); }},
  };
  for (const auto& [name, call] : rows) {
    // Every pairing of row and text gets a session of its own, so something stored by one cannot
    // hide in the checks of another.
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
      SCOPED_TRACE(std::string(name) + (text ? " empty" : " null"));
      Session session;
      void* product = QU_addProduct(session.get(), "QAV", "1.0", nullptr);
      // Registers "/d" so that the row with an empty file name is refused for that name; an
      // unknown path would answer 2 as well.
      ASSERT_EQ(QU_addDistribution(product, "/d", 0, nullptr, nullptr), 0);
      EXPECT_EQ(call(session.get(), product, text), 2);
      EXPECT_EQ(session->certificatePath(), "");
      EXPECT_EQ(session->localRepository(), "");
      // A refused name leaves the default in place, which is the same for the local and the remote
      // side.
      EXPECT_EQ(session->localName(), "qdds.local.xml");
      EXPECT_EQ(session->remoteName(), "qdds.local.xml");
      EXPECT_TRUE(session->protectedLocalFiles().empty());
      EXPECT_TRUE(session->updateSources().empty());
      EXPECT_TRUE(session->quarixLocations().empty());
      EXPECT_TRUE(session->caches().empty());
      // The one entry is the "/d" added above; a refused QU_addDistribution must not add a second.
      EXPECT_EQ(static_cast<QU::PHandle*>(product)->distributions().size(), 1u);
      EXPECT_TRUE(static_cast<QU::PHandle*>(product)->distributions().front()->protectedNames.empty());
    }
  }
  // A product needs a rigid name and a version; the last error stays 0.
  Session session;
  for (const auto& [rigidName, version] : std::vector<std::pair<const char*, const char*>>{
           {nullptr, "1.0"}, {"", "1.0"}, {"QAV", nullptr}, {"QAV", ""}}) {
    // Set anew for each pair, so the 0 checked below is known to come from this call. The null
    // pointer is then the only sign of the refusal.
    session->setLastError(9);
    EXPECT_EQ(QU_addProduct(session.get(), rigidName, version, "base"), nullptr);
    EXPECT_EQ(QU_getLastError(session.get()), 0);
  }
  EXPECT_TRUE(session->products().empty());
}

// A string can only be given back to the session that issued it, and each session counts those
// still outstanding.
TEST(InterfaceTest, IssuedStringsBelongToTheirSession) {
  Session one;
  Session other;
  one->setErrorDetails("details");
  char* text = QU_getErrorDetails(one.get());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "details");
  EXPECT_EQ(QU_freeString(other.get(), text), 2);  // not the other's: left alone
  // Reads the text once more after the refused call: it has to be still allocated and unchanged.
  EXPECT_STREQ(text, "details");
  EXPECT_EQ(one->issuedStrings(), 1u);
  EXPECT_EQ(QU_freeString(one.get(), text), 0);
  // The pointer has left the session's record, so a second release is answered with 2 and does not
  // reach the memory again.
  EXPECT_EQ(QU_freeString(one.get(), text), 2);  // already freed
  EXPECT_EQ(one->issuedStrings(), 0u);
  // Null counts as nothing to free and answers 0, so callers can pass on any answer without
  // testing it.
  EXPECT_EQ(QU_freeString(one.get(), nullptr), 0);

  // Each answer is a fresh copy; the session's end frees those left.
  char* first = QU_getErrorDetails(one.get());
  char* second = QU_getErrorDetails(one.get());
  EXPECT_NE(first, second);
  // These two are left outstanding on purpose, for the session's end to clear up.
  EXPECT_EQ(one->issuedStrings(), 2u);
  EXPECT_EQ(QU_getErrorDetails(nullptr), nullptr);
  EXPECT_EQ(QU_getLastError(nullptr), 2);
}

TEST(InterfaceTest, ConfigurationTexts) {
  Session session;
  const std::vector<std::pair<const char*, const char*>> names = {
      {"repo", "repo.xml"}, {"repo.xml", "repo.xml"}, {"repo.xml.bak", "repo.xml.bak.xml"}, {"x.XML", "x.XML.xml"}};
  // ".xml" is added unless the name already ends in exactly that. "repo.xml.bak" has it in the
  // middle only and becomes "repo.xml.bak.xml"; "x.XML" differs in case and becomes "x.XML.xml".
  for (const auto& [given, stored] : names) {
    EXPECT_EQ(QU_setLocalName(session.get(), given), 0);
    EXPECT_EQ(QU_setRemoteName(session.get(), given), 0);
    EXPECT_EQ(session->localName(), stored);
    EXPECT_EQ(session->remoteName(), stored);
  }

  // An empty user name means no account and is accepted even with a password. A real name is
  // answered with 5, and in both cases the session has no impersonator afterwards.
  EXPECT_EQ(QU_setImpersonationAccount(session.get(), "", "secret"), 0);
  EXPECT_EQ(QU_setImpersonationAccount(session.get(), "someone", "secret"), 5);
  EXPECT_FALSE(session->impersonator());

  // Adding the same entry again is no error and leaves one entry, for protected files as for
  // caches below.
  EXPECT_EQ(QU_protectLocalFile(session.get(), "keep"), 0);
  EXPECT_EQ(QU_protectLocalFile(session.get(), "keep"), 0);
  EXPECT_EQ(session->protectedLocalFiles(), (std::set<std::string>{"keep"}));
  EXPECT_EQ(QU_addCache(session.get(), "/c"), 0);
  EXPECT_EQ(QU_addCache(session.get(), "/c"), 0);
  EXPECT_EQ(session->caches().size(), 1u);

  platform::Dictionary proxySettings{{"HTTPProxy", "127.0.0.1"}};
  // Null texts are stored as empty ones, as the password and proxy password show. The settings are
  // kept by address and not copied, so the dictionary has to stay alive for as long as the source
  // is used.
  EXPECT_EQ(QU_addUpdateSource(session.get(), "QUARIX", "u", nullptr, "p:1", "pu", nullptr, &proxySettings), 0);
  ASSERT_EQ(session->updateSources().size(), 1u);
  const QU::UpdateSource& source = *session->updateSources().front();
  EXPECT_EQ(source.location, "QUARIX");
  EXPECT_EQ(source.userName, "u");
  EXPECT_EQ(source.password, "");
  EXPECT_EQ(source.proxy, "p:1");
  EXPECT_EQ(source.proxyUserName, "pu");
  EXPECT_EQ(source.proxyPassword, "");
  EXPECT_EQ(source.proxySettings, &proxySettings);
  // The location text "QUARIX" itself marks the source as this kind.
  EXPECT_TRUE(source.isQuarix());

  // The user pointer is handed through untouched; the dictionary serves here merely as an address
  // that can be recognised.
  EXPECT_EQ(QU_setProgressCallback(session.get(), progress, &proxySettings), 0);
  EXPECT_EQ(session->progressCallback(), &progress);
  EXPECT_EQ(session->progressUser(), &proxySettings);
  // A null callback is valid and takes the registered one away.
  EXPECT_EQ(QU_setProgressCallback(session.get(), nullptr, nullptr), 0);
  EXPECT_EQ(session->progressCallback(), nullptr);

  // The redirect table is the process's: an equal pattern is replaced, null
  // texts are an internal failure.
  EXPECT_EQ(QU_addRedirect(session.get(), "a", "b"), 0);
  EXPECT_EQ(QU_addRedirect(session.get(), "a", "c"), 0);
  EXPECT_EQ(GlobalRedirects(), (std::map<std::string, std::string>{{"a", "c"}}));
  EXPECT_EQ(QU_addRedirect(session.get(), nullptr, "c"), 15);
  EXPECT_EQ(QU_addRedirect(session.get(), "a", nullptr), 15);
  // Because the table outlives the session, a test that adds redirects has to empty it, or they
  // would carry over into later tests in the same process.
  EXPECT_EQ(QU_resetRedirect(session.get()), 0);
  EXPECT_TRUE(GlobalRedirects().empty());

  EXPECT_EQ(QU_setLanguage(session.get(), "de"), 0);
  EXPECT_EQ(session->language(), "de");
  EXPECT_EQ(QU_setLanguage(session.get(), nullptr), 0);
  EXPECT_EQ(session->language(), "");
  // A second QU_init without a QU_deinit between them also answers 0.
  EXPECT_EQ(QU_init(), 0);
  EXPECT_EQ(QU_init(), 0);
  QU_deinit();
}

TEST(InterfaceTest, LogEntriesComeOutInTheirOrderAndThenNothing) {
  Session session;
  // An entry's prefix is built from the kind of call and its number: an error with 1 becomes
  // "[E1]", an action with 2 becomes "[I2]".
  session->internalLogError(1, "first");
  session->internalLogAction(2, "second");
  for (const char* expected : {"[E1] first", "[I2] second"}) {
    const char* entry = QU_getLogEntry(session.get());
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry, expected);
    // Log entries are issued strings like the others, so the caller has to give each one back.
    EXPECT_EQ(QU_freeString(session.get(), entry), 0);
  }
  // The 9 shows that the last error is really reset: null together with 0 means the log is empty,
  // not that the call failed.
  session->setLastError(9);
  EXPECT_EQ(QU_getLogEntry(session.get()), nullptr);
  EXPECT_EQ(QU_getLastError(session.get()), 0);

  // This call gives null as well, but with 3 as the last error, so the two cases can be told
  // apart.
  EXPECT_EQ(QU_toUTF8(session.get()), nullptr);
  EXPECT_EQ(QU_getLastError(session.get()), 3);
}

TEST(InterfaceTest, CancelSetsTheFlagOnlyWhileARunIsBusy) {
  Session session;
  // Cancelling an idle session answers 0 and has no effect, so it is not kept for a run that
  // starts later.
  EXPECT_EQ(QU_cancel(session.get()), 0);
  EXPECT_FALSE(session->cancelRequested());
  {
    // The session is busy for as long as this object lives. Leaving the block ends the run and
    // lowers both flags, so one cancel cannot stop the following run.
    QU::Handle::BusyRun run(*session);
    // From another thread, as a caller's watchdog would.
    std::thread([&] { EXPECT_EQ(QU_cancel(session.get()), 0); }).join();
    EXPECT_TRUE(session->cancelRequested());
  }
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->cancelRequested());  // cleared with the busy flag
}

TEST(InterfaceTest, ProductStatusesAndDistributions) {
  Session session;
  void* product = QU_addProduct(session.get(), "QAV", "1.0", nullptr);
  EXPECT_EQ(QU_getSession(product), session.get());
  // Sets the outcome directly, without a synchronise. Asking for the status then does two things:
  // it returns the number and puts the text into the session's error details.
  static_cast<QU::PHandle*>(product)->setSynchroniseOutcome(4, "it failed");
  EXPECT_EQ(QU_getSynchroniseStatus(product), 4);
  EXPECT_EQ(session->errorDetails(), "it failed");

  // No check for a path given twice: the first of that exact path answers.
  ASSERT_EQ(QU_addDistribution(product, "/d", 3, "one", nullptr), 0);
  ASSERT_EQ(QU_addDistribution(product, "/d", 0, nullptr, nullptr), 0);
  const auto& distributions = static_cast<QU::PHandle*>(product)->distributions();
  ASSERT_EQ(distributions.size(), 2u);
  // The second entry with the same path has flags 0, so the 3 and "one" show that the front one is
  // the first given. Its null text is stored as an empty one.
  EXPECT_EQ(distributions.front()->flags, 3);
  EXPECT_EQ(distributions.front()->first, "one");
  EXPECT_EQ(distributions.front()->second, "");
  EXPECT_EQ(QU_protectDistributionFile(product, "/d", "keep"), 0);
  // Paths are compared as plain text: "/d/" with its closing slash is not "/d" and counts as
  // unknown.
  EXPECT_EQ(QU_protectDistributionFile(product, "/d/", "keep"), 2);
  EXPECT_EQ(distributions.front()->protectedNames, (std::set<std::string>{"keep"}));
  EXPECT_TRUE(distributions.back()->protectedNames.empty());
  // A distribution that was never run reports 11, the number an unsynchronised product gives as
  // well, and its message goes to the session's error details.
  distributions.front()->message = "pending";
  EXPECT_EQ(QU_getDistributionStatus(product, "/d"), 11);
  EXPECT_EQ(session->errorDetails(), "pending");
  EXPECT_EQ(QU_getDistributionStatus(product, "/e"), 2);

  // A handle of another session is not this one's to remove.
  Session other;
  // Built directly and not by QU_addProduct, so no session lists it. The call has to refuse it
  // without deleting it, since it lives on the stack.
  QU::PHandle stranger(&*other, "X", "1", "");
  EXPECT_EQ(QU_removeProduct(&stranger), 2);
  EXPECT_EQ(QU_removeProduct(product), 0);
  EXPECT_TRUE(session->products().empty());
}

// The update daemon's calls, in its order, against the vendor service: each
// call's log drained, every string given back.
TEST(InterfaceTest, TheDaemonsOrderOfCalls) {
  vendor_service service;
  service.serve({"--auth", "/vendor1/*", "basic", kUser, kPassword, "--auth", "/shop1/*", "basic", kUser, kPassword});
  service.customerFile(1, {service.url("/shop1/")});
  wb::Version one;
  one.label = "1.0";
  one.attributes = "<Attribute name=\"ReleaseTags\"><ReleaseTag><BaseVersion>1</BaseVersion><Tag>stable</Tag>"
                   "</ReleaseTag></Attribute>";
  // Copies the release tags along with the rest, so all three releases, two of QAV and one of
  // Engine, must report the same "1:stable".
  wb::Version two = one;
  two.major = 2;
  two.label = "2.0";
  wb::Catalogue model;
  model.products = {{"QAV", {one, two}}, {"Engine", {one}}};
  model.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
  wb::WarehouseBuilder(service.http().folder() / "shop1").build(model);

  std::vector<std::string> log;
  // Declared ahead of the lambdas, which capture it by reference and so see the session made
  // further down, after QU_init.
  void* session = nullptr;
  const auto drain = [&] {
    // Null ends the loop, so an empty log costs one call. Each entry is copied before it is given
    // back, as its memory must not be read afterwards.
    while (const char* entry = QU_getLogEntry(session)) {
      log.emplace_back(entry);
      EXPECT_EQ(QU_freeString(session, entry), 0);
    }
  };
  // Takes over an issued string: copies it, gives it back and returns the copy. A null answer
  // turns into "(null)", so a failed query shows up as a wrong text in the comparison and does not
  // crash the test.
  const auto text = [&](char* answer) {
    const std::string copy = answer != nullptr ? answer : "(null)";
    EXPECT_EQ(QU_freeString(session, answer), 0);
    return copy;
  };
  platform::Dictionary proxySettings;
  struct Progress {
    int calls = 0;
  } progressState;

  ASSERT_EQ(QU_init(), 0);
  session = QU_beginSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(QU_resetRedirect(session), 0);
  EXPECT_EQ(QU_addQuarixLocation(session, service.url("/vendor1/").c_str()), 0);
  EXPECT_EQ(QU_setLoggingLevel(session, 6), 0);
  EXPECT_EQ(QU_addQuarixLocation(session, service.url("/vendor2/").c_str()), 0);
  EXPECT_EQ(QU_addUpdateSource(session, "QUARIX", kUser, kPassword, "", "", "", &proxySettings), 0);
  EXPECT_EQ(QU_setCertificatePath(session, service.certificatesPath().c_str()), 0);
  EXPECT_EQ(QU_setLocalRepository(session, service.repository().c_str()), 0);
  // Given without its extension, which the session adds, as the local and remote names do in the
  // configuration test.
  EXPECT_EQ(QU_setLocalName(session, "qdds.local"), 0);
  EXPECT_EQ(QU_setRemoteName(session, "qdds.local"), 0);
  EXPECT_EQ(QU_addCache(session, (service.repository().parent_path() / "cache").c_str()), 0);
  // The lambda captures nothing, since only then does it convert to the plain function pointer the
  // interface takes. Its state comes in through the user pointer.
  const QU_ProgressCallback onProgress = [](void*, void* user, const char*, int) -> QU_Result {
    ++static_cast<Progress*>(user)->calls;
    return 1;
  };
  EXPECT_EQ(QU_setProgressCallback(session, onProgress, &progressState), 0);
  drain();

  // An ASSERT, as the walk below has nothing to go through without the metadata.
  ASSERT_EQ(QU_readRemoteMetadata(session), 0);
  drain();
  std::vector<std::string> seen;
  void* chosen = nullptr;
  // Each call answers the next release as a product handle that stays with the session, so the
  // loop has to keep or remove every one. Null ends the walk.
  while (void* product = QU_getProductRelease(session)) {
    drain();
    const std::string line = text(QU_queryProductMetadata(product, "Line", 0));
    const std::string version = text(QU_queryProductMetadata(product, "VersionId", 0));
    std::string tags;
    // The number of tags is not known beforehand, so the index rises until the base version comes
    // back null or empty. Here index 0 gives "1" and "stable", which adds " 1:stable", and index 1
    // ends the loop.
    for (int index = 0;; ++index) {
      char* base = QU_queryProductMetadata(product, "ReleaseTagsBaseVersion", index);
      char* tag = QU_queryProductMetadata(product, "ReleaseTagsTag", index);
      const bool more = base != nullptr && *base != '\0';
      if (more) tags += std::string(" ") + base + ":" + tag;
      // Called only to give the strings back. It has to come before the break, or the last pair
      // would stay outstanding and the count of issued strings at the end would not be 0.
      text(base);
      text(tag);
      if (!more) break;
    }
    drain();
    seen.push_back(line + " " + version + tags);
    // Keeps the first QAV 2.0 and removes every other release, so that exactly one product is left
    // in the session.
    if (line == "QAV" && version == "2.0" && chosen == nullptr) {
      chosen = product;
    } else {
      EXPECT_EQ(QU_removeProduct(product), 0);
    }
    drain();
  }
  // Null alone could also mean a failure; the 0 shows that the walk came to its regular end.
  EXPECT_EQ(QU_getLastError(session), 0);
  // Sorted because the test does not depend on the order in which the releases are handed out.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Engine 1.0 1:stable", "QAV 1.0 1:stable", "QAV 2.0 1:stable"}));
  ASSERT_NE(chosen, nullptr);
  // Checked while the session still exists: one kept product, no string outstanding, and one
  // warehouse from the customer file's single address.
  EXPECT_EQ(internal(session).products().size(), 1u);
  EXPECT_EQ(internal(session).issuedStrings(), 0u);
  EXPECT_EQ(internal(session).metadata()->warehouses().size(), 1u);
  EXPECT_FALSE(log.empty());  // logging level 6: the walk's actions
  // The chosen product is still held here, and the session has to end with 0 all the same.
  // QU_deinit comes last, after the session is gone.
  EXPECT_EQ(QU_endSession(session), 0);
  QU_deinit();
}

}  // namespace
