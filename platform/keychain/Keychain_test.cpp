/*
 * Exercises keychains through real files under the sandbox root, checking statuses, damaged files,
 * attributes, access by program, concurrent writers, search lists and change events. The fixture
 * creates the keychains and a symbolic link that stands for a trusted program's path. Where a test
 * needs another process, it runs the helper tool, which does one command on the same file and
 * prints a status line and perhaps a data line. Events are gathered by a small log that receives
 * them only while the test runs its run loop.
 */
#include "platform/keychain/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/core/SystemPath.h"
#include "platform/keychain/KeychainEvents.h"
#include "platform/keychain/KeychainSearchList.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/Spawn.h"
#include "testing/testkit/SandboxRoot.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }
std::string text(const std::optional<Data>& data) {
  return data ? std::string(data->begin(), data->end()) : "<none>";
}

// The service doubles as the label, so an item looked up by service can be recognised by its label
// in the event tests.
KeychainAttributeList attributesFor(const std::string& service, const std::string& account) {
  return {KeychainAttributeValue::text(KeychainAttribute::Label, service),
          KeychainAttributeValue::text(KeychainAttribute::Service, service),
          KeychainAttributeValue::text(KeychainAttribute::Account, account)};
}

// Runs the second-process tool; its status line, and its data line when it printed one.
struct ToolResult {
  // Starts at 1, which is none of the keychain statuses, so a tool that printed no status line
  // fails every comparison with an expected status.
  KeychainStatus status = 1;
  std::string data;
};

// The tool exits with 0 even when its keychain operation failed, so the printed status is what
// counts. From "status -25300" the text after the first 7 characters is parsed, giving -25300.
// Data containing a line break would come back cut at the break.
ToolResult runTool(const std::vector<std::string>& arguments) {
  CommandResult result = runCommand(KEYCHAIN_TEST_TOOL, arguments, std::chrono::seconds(60));
  ToolResult out;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("status ", 0) == 0) out.status = std::stoi(line.substr(7));
    if (line.rfind("data ", 0) == 0) out.data = line.substr(5);
  }
  return out;
}

class KeychainTest : public ::testing::Test {
 public:
  fs::path pathOf(const std::string& name) const {
    return platform::systemPath("/Library/Quarix Anti-Virus/" + name + ".keychain");
  }

  // Uses EXPECT because GoogleTest's ASSERT macros return without a value and don't compile in a
  // function that returns one. The reference comes back unlocked: tests add items through it
  // without calling unlock.
  Keychain make(const std::string& name, const std::string& password = "secret") {
    Keychain keychain;
    EXPECT_EQ(Keychain::create(pathOf(name), password, &keychain), kKeychainSuccess);
    return keychain;
  }

  // The daemon's place, linked to the given program.
  std::string daemonLinkedTo(const fs::path& program) {
    const fs::path link = systemPath("/Library/Quarix Anti-Virus/QuarixPolicyd");
    fs::create_directories(link.parent_path());
    // Removes the link itself, not the program it points to. Without this a second call in the
    // same test would throw, since create_symlink doesn't replace an existing link.
    fs::remove(link);
    fs::create_symlink(program, link);
    return link.string();
  }

  // GoogleTest builds a new fixture for each test, so each test has its own root, which outlives
  // the keychains local to the test body.
  testkit::SandboxRoot root;
};

// All cases run in one fixture and share its root, so each case that makes a keychain needs a name
// of its own. A leftover file of the same name would turn creation into a duplicate error.
TEST_F(KeychainTest, StatusOfEachOperation) {
  struct Case {
    const char* name;
    std::function<KeychainStatus(KeychainTest&)> run;
    KeychainStatus expected;
  };
  const std::vector<Case> cases = {
      {"open a missing file",
       [](KeychainTest& t) {
         Keychain k;
         return Keychain::open(t.pathOf("missing"), &k);
       },
       kKeychainNoSuchKeychain},
      {"create where a keychain exists",
       [](KeychainTest& t) {
         t.make("twice");
         // The password differs from the first one, yet the answer is about the file that exists.
         // The null output shows that a caller may ask for the status alone.
         return Keychain::create(t.pathOf("twice"), "other", nullptr);
       },
       kKeychainDuplicateKeychain},
      {"unlock with the right password",
       [](KeychainTest& t) {
         t.make("right", "pw");
         Keychain k;
         Keychain::open(t.pathOf("right"), &k);
         return k.unlock("pw");
       },
       kKeychainSuccess},
      {"unlock with a wrong password",
       [](KeychainTest& t) {
         t.make("wrong", "pw");
         Keychain k;
         Keychain::open(t.pathOf("wrong"), &k);
         // Differs from the right password only in case, so the comparison has to be exact.
         return k.unlock("PW");
       },
       kKeychainAuthFailed},
      {"unlock after the file was deleted",
       [](KeychainTest& t) {
         t.make("gone");
         Keychain k;
         Keychain::open(t.pathOf("gone"), &k);
         // The reference was opened while the file was there. Unlocking has to notice that the
         // file has gone, rather than report a wrong password.
         fs::remove(t.pathOf("gone"));
         return k.unlock("secret");
       },
       kKeychainNoSuchKeychain},
      {"look up in a locked keychain",
       [](KeychainTest& t) {
         t.make("locked");
         Keychain k;
         Keychain::open(t.pathOf("locked"), &k);
         // No item has this service, but being locked is reported ahead of the item being missing.
         return k.findGenericPassword("any", "", nullptr);
       },
       kKeychainInteractionNotAllowed},
      {"look up a missing item",
       [](KeychainTest& t) { return t.make("empty").findGenericPassword("Primary Server", "", nullptr); },
       kKeychainItemNotFound},
      {"add an item twice",
       [](KeychainTest& t) {
         Keychain k = t.make("duplicate");
         k.addGenericPassword(attributesFor("s", "a"), bytes("1"), std::nullopt);
         // Only the data differs from the first add, so different data doesn't make an item a new
         // one.
         return k.addGenericPassword(attributesFor("s", "a"), bytes("2"), std::nullopt);
       },
       kKeychainDuplicateItem},
      {"change an item deleted meanwhile",
       [](KeychainTest& t) {
         Keychain k = t.make("changed");
         KeychainItem item;
         k.addGenericPassword(attributesFor("s", "a"), bytes("1"), std::nullopt, &item);
         KeychainItem same;
         k.findGenericPassword("s", "a", &same);
         same.remove();
         // Both references mean the same stored item. After the removal through one, a change
         // through the other must fail and not bring the item back.
         return item.modify({KeychainAttributeValue::text(KeychainAttribute::Account, "b")}, nullptr);
       },
       kKeychainItemNotFound},
      {"delete a keychain twice",
       [](KeychainTest& t) {
         Keychain k = t.make("deleted");
         k.remove();
         return k.remove();
       },
       kKeychainNoSuchKeychain},
      {"use an empty reference", [](KeychainTest&) { return Keychain().unlock("x"); },
       kKeychainInvalidReference},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(*this), c.expected) << c.name;
}

// Each case makes a good keychain, rewrites its file with some bytes altered, and unlocks it
// through a new reference with the right password. Offsets such as 8, 12 and 64 are positions in
// the file format, so they must move along with any change of the layout.
TEST_F(KeychainTest, AlteredFilesAreToldFromWrongPasswords) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> alter;
    KeychainStatus withRightPassword;
    // Set where the part of the file that checks the password is undamaged. The file cut to 80
    // bytes counts as such, so that part has to lie within the first 80 bytes.
    bool headerIntact = false;
  };
  const std::vector<Case> cases = {
      {"a flipped bit in the sealed items", [](std::string& f) { f[f.size() / 2 + 36] ^= 0x04; },
       kKeychainInvalidKeychain, true},
      {"a flipped bit in the seal's tag", [](std::string& f) { f.back() ^= 0x01; }, kKeychainInvalidKeychain,
       true},
      {"a flipped bit in the nonce", [](std::string& f) { f[64] ^= 0x80; }, kKeychainInvalidKeychain, true},
      {"cut short", [](std::string& f) { f.resize(80); }, kKeychainInvalidKeychain, true},
      {"cut to half its header", [](std::string& f) { f.resize(30); }, kKeychainInvalidKeychain},
      {"no keychain at all", [](std::string& f) { f = "just a text file\n"; }, kKeychainInvalidKeychain},
      {"an iteration count beyond reason", [](std::string& f) { f[8] = '\x7f'; }, kKeychainInvalidKeychain},
      // The salt and the verifier decide what the password opens: altered,
      // they cannot be told from another password.
      {"a changed salt", [](std::string& f) { f[12] ^= 0x01; }, kKeychainAuthFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the file name, so names must be unique and valid in a path.
    Keychain k = make(c.name, "pw");
    // The 200 bytes of data make the file long enough for the first case to land in the sealed
    // items. In a file of 300 bytes, for instance, it would flip a bit of byte 300 / 2 + 36 = 186,
    // well past the nonce at 64.
    ASSERT_EQ(k.addGenericPassword(attributesFor("Primary Server", "user"), bytes(std::string(200, 'x')),
                                   std::nullopt),
              kKeychainSuccess);
    std::string file;
    {
      std::ifstream in(pathOf(c.name), std::ios::binary);
      file.assign(std::istreambuf_iterator<char>(in), {});
    }
    c.alter(file);
    // The temporary stream is flushed and closed at the end of this statement, so the open below
    // finds the altered file complete.
    std::ofstream(pathOf(c.name), std::ios::binary | std::ios::trunc) << file;

    Keychain again;
    // Opening succeeds for every altered file, even the plain text one: damage is reported by
    // unlock, not by open.
    ASSERT_EQ(Keychain::open(pathOf(c.name), &again), kKeychainSuccess);
    EXPECT_EQ(again.unlock("pw"), c.withRightPassword);
    // A wrong password is still told as such where the header holds.
    if (c.headerIntact) {
      EXPECT_EQ(again.unlock("not it"), kKeychainAuthFailed);
    }
    // The reference unlocked before the damage reads nothing from it either.
    EXPECT_NE(k.findGenericPassword("Primary Server", "", nullptr), kKeychainSuccess);
  }
}

TEST_F(KeychainTest, ItemsKeepTheirAttributesAndAreFoundByServiceAlone) {
  Keychain k = make("items");
  KeychainAttributeList attributes = attributesFor("Primary Proxy", "proxyuser");
  attributes.push_back(KeychainAttributeValue::text(KeychainAttribute::Description, "Quarix Configuration"));
  attributes.push_back(KeychainAttributeValue::byte(KeychainAttribute::Invisible, 1));
  ASSERT_EQ(k.addGenericPassword(attributes, bytes("pässwörd"), std::nullopt), kKeychainSuccess);
  // Empty data is a valid password and must be stored and found like any other.
  ASSERT_EQ(k.addGenericPassword(attributesFor("Primary Server", "serveruser"), bytes(""), std::nullopt),
            kKeychainSuccess);

  // Another reference, as every credential read makes one.
  Keychain reader;
  ASSERT_EQ(Keychain::open(pathOf("items"), &reader), kKeychainSuccess);
  ASSERT_EQ(reader.unlock("secret"), kKeychainSuccess);
  KeychainItem item;
  Data data;
  ASSERT_EQ(reader.findGenericPassword("Primary Proxy", "", &item, &data), kKeychainSuccess);
  // Compares the whole list, so a lost, added or retyped attribute fails here.
  EXPECT_EQ(item.attributes(), attributes);
  EXPECT_EQ(text(data), "pässwörd");
  // An empty account, as in the lookup above, matches whatever account the item has; a given one
  // must match too.
  EXPECT_EQ(reader.findGenericPassword("Primary Proxy", "someone else", nullptr), kKeychainItemNotFound);
  // The buffer still holds the password of the previous lookup, so the check that it is empty also
  // shows that a lookup replaces the old content.
  ASSERT_EQ(reader.findGenericPassword("Primary Server", "serveruser", &item, &data), kKeychainSuccess);
  EXPECT_TRUE(data.empty());

  // A change of attributes leaves the data; a change of data leaves the attributes.
  ASSERT_EQ(item.modify({KeychainAttributeValue::text(KeychainAttribute::Account, "renamed"),
                         KeychainAttributeValue::number(KeychainAttribute::Invisible, 1)},
                        nullptr),
            kKeychainSuccess);
  const Data newData = bytes("new");
  ASSERT_EQ(item.modify({}, &newData), kKeychainSuccess);
  KeychainItem found;
  // Looks through the first reference, while the changes were made through the other one, so they
  // must have reached the file and been read again from it.
  ASSERT_EQ(k.findGenericPassword("Primary Server", "renamed", &found, &data), kKeychainSuccess);
  EXPECT_EQ(text(data), "new");
  EXPECT_EQ(found.attributes(), item.attributes());
  EXPECT_EQ(text(found.attribute(KeychainAttribute::Label)), "Primary Server");
  // The attribute was given as a number here and takes 4 bytes, so its stored form follows the
  // value's type.
  EXPECT_EQ(found.attribute(KeychainAttribute::Invisible)->size(), 4u);

  struct stat st {};
  ASSERT_EQ(::stat(pathOf("items").c_str(), &st), 0);
  // Only the owner may read or write the keychain file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeychainTest, PasswordDataIsForTrustedProgramsOnlyWhileAttributesAreForAnyone) {
  Keychain k = make("access");
  // Resolves the link to the real path of the running test program, which later becomes the target
  // of the daemon's link.
  const fs::path self = fs::canonical("/proc/self/exe");
  // The item trusts the daemon's path, which is another program for now.
  const std::string daemon = daemonLinkedTo(KEYCHAIN_TEST_TOOL);
  ASSERT_EQ(k.addGenericPassword(attributesFor("Primary Server", "user"), bytes("hunter2"),
                                 KeychainAccess{"Primary Server", {daemon}}),
            kKeychainSuccess);

  KeychainItem item;
  Data data;
  // The same lookup is refused when it asks for the data and succeeds below when it asks for the
  // item only.
  EXPECT_EQ(k.findGenericPassword("Primary Server", "", &item, &data), kKeychainInteractionNotAllowed);
  ASSERT_EQ(k.findGenericPassword("Primary Server", "", &item), kKeychainSuccess);
  EXPECT_EQ(text(item.attribute(KeychainAttribute::Account)), "user");
  EXPECT_EQ(item.copyData(&data), kKeychainInteractionNotAllowed);
  const Data replaced = bytes("stolen");
  // Replacing the data needs the same trust as reading it, while the change of a comment that
  // follows doesn't. The tool later reads "hunter2", which shows that the refused change left
  // nothing behind.
  EXPECT_EQ(item.modify({}, &replaced), kKeychainInteractionNotAllowed);
  EXPECT_EQ(item.modify({KeychainAttributeValue::text(KeychainAttribute::Comment, "seen")}, nullptr),
            kKeychainSuccess);
  // The program the path names reads it.
  ToolResult tool = runTool({"read", pathOf("access").string(), "secret", "Primary Server"});
  EXPECT_EQ(tool.status, kKeychainSuccess);
  EXPECT_EQ(tool.data, "hunter2");

  // Once the daemon's path is this program, this program reads it and the other does not.
  daemonLinkedTo(self);
  // Neither the item nor its access was changed, only the target of the link. Trust is therefore
  // decided when the data is asked for, by the program the path leads to at that moment.
  ASSERT_EQ(item.copyData(&data), kKeychainSuccess);
  EXPECT_EQ(text(data), "hunter2");
  EXPECT_EQ(runTool({"read", pathOf("access").string(), "secret", "Primary Server"}).status,
            kKeychainInteractionNotAllowed);

  // Without an access, the program that made the item is the one trusted.
  ASSERT_EQ(runTool({"add", pathOf("access").string(), "secret", "Tool Item", "tooluser", "tooldata"}).status,
            kKeychainSuccess);
  EXPECT_EQ(k.findGenericPassword("Tool Item", "", nullptr, &data), kKeychainInteractionNotAllowed);
  EXPECT_EQ(runTool({"read", pathOf("access").string(), "secret", "Tool Item"}).data, "tooldata");
}

// Both processes add 30 items to one file at the same time. An add that wrote back an outdated
// copy would drop items of the other side, so all 60 are looked up at the end.
TEST_F(KeychainTest, ChangesFromTwoProcessesAtOnceAreAllKept) {
  Keychain k = make("shared");
  constexpr int kEach = 30;
  SpawnOptions options;
  options.path = KEYCHAIN_TEST_TOOL;
  options.arguments = {"addmany", pathOf("shared").string(), "secret", "other", std::to_string(kEach)};
  std::optional<ChildProcess> other = ChildProcess::spawn(options);
  ASSERT_TRUE(other);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(
        k.addGenericPassword(attributesFor("ours" + std::to_string(i), "user"), bytes("x"), std::nullopt),
        kKeychainSuccess);
  }
  // The child must finish before its items are looked up. Its success says only that it ran to the
  // end, as a failed add also exits with 0; the lookups below are the real check.
  auto status = other->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status && status->success());
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(k.findGenericPassword("ours" + std::to_string(i), "", nullptr), kKeychainSuccess) << i;
    EXPECT_EQ(k.findGenericPassword("other" + std::to_string(i), "", nullptr), kKeychainSuccess) << i;
  }
}

TEST_F(KeychainTest, ARecreatedKeychainIsNeverOpenedWithTheOldKey) {
  Keychain old = make("recreated", "one");
  ASSERT_EQ(old.addGenericPassword(attributesFor("s", "a"), bytes("1"), std::nullopt), kKeychainSuccess);
  ASSERT_EQ(old.remove(), kKeychainSuccess);
  ASSERT_EQ(Keychain::create(pathOf("recreated"), "two", nullptr), kKeychainSuccess);

  // The old reference still has the key of password "one". The new file at the same path doesn't
  // accept it, so the reference counts as locked.
  EXPECT_EQ(old.findGenericPassword("s", "", nullptr), kKeychainInteractionNotAllowed);
  Keychain k;
  ASSERT_EQ(Keychain::open(pathOf("recreated"), &k), kKeychainSuccess);
  EXPECT_EQ(k.unlock("one"), kKeychainAuthFailed);
  EXPECT_EQ(k.unlock("two"), kKeychainSuccess);
  EXPECT_EQ(k.findGenericPassword("s", "", nullptr), kKeychainItemNotFound);
  // A key derived before is used again, and still only for its password.
  forgetKeychainKeys();
  // With the keys forgotten, this unlock has to derive the key anew. The repeat can use the kept
  // one, and the old password must still fail after that.
  EXPECT_EQ(k.unlock("two"), kKeychainSuccess);
  EXPECT_EQ(k.unlock("two"), kKeychainSuccess);
  EXPECT_EQ(k.unlock("one"), kKeychainAuthFailed);
}

TEST_F(KeychainTest, SearchListsPerDomainInTheLayersFile) {
  Keychain a = make("a");
  Keychain b = make("b");
  std::vector<fs::path> list;
  ASSERT_EQ(copyKeychainSearchList(KeychainPreferenceDomain::Common, &list), kKeychainSuccess);
  // Nothing here added the paths: creating a keychain put it at the end of the common list, so
  // they stand in order of creation.
  EXPECT_EQ(list, (std::vector<fs::path>{a.path(), b.path()}));
  ASSERT_EQ(copyKeychainSearchList(KeychainPreferenceDomain::System, &list), kKeychainSuccess);
  EXPECT_TRUE(list.empty());

  // The real keychain stands between two paths without files, so its removal later shows that the
  // neighbours stay and keep their order.
  const std::vector<fs::path> system = {"/x.keychain", a.path(), "/y.keychain"};
  ASSERT_EQ(setKeychainSearchList(KeychainPreferenceDomain::System, system), kKeychainSuccess);
  ASSERT_EQ(copyKeychainSearchList(KeychainPreferenceDomain::System, &list), kKeychainSuccess);
  EXPECT_EQ(list, system);
  EXPECT_TRUE(fs::exists(keychainSearchListFile()));

  // A deleted keychain leaves every list; the others keep their order.
  ASSERT_EQ(a.remove(), kKeychainSuccess);
  copyKeychainSearchList(KeychainPreferenceDomain::System, &list);
  EXPECT_EQ(list, (std::vector<fs::path>{"/x.keychain", "/y.keychain"}));
  copyKeychainSearchList(KeychainPreferenceDomain::Common, &list);
  EXPECT_EQ(list, (std::vector<fs::path>{b.path()}));

  EXPECT_EQ(copyKeychainSearchList(KeychainPreferenceDomain::User, &list), kKeychainUnimplemented);
  EXPECT_EQ(setKeychainSearchList(KeychainPreferenceDomain::Dynamic, {}), kKeychainUnimplemented);
}

struct SeenEvent {
  KeychainEventKind kind;
  std::string label;
  std::thread::id thread;
};

// Collects the events of one callback on the test thread's loop.
class EventLog {
 public:
  // The callback captures this, so a log must stay where it was built. Members are initialised in
  // order of declaration and destroyed in reverse, so events_ exists before the callback is
  // registered and outlives callback_; swapping the two would break that.
  explicit EventLog(std::uint32_t mask)
      : callback_(addKeychainCallback(mask, [this](const KeychainEvent& e) {
          events_.push_back(
              {e.kind, text(e.item.attribute(KeychainAttribute::Label)), std::this_thread::get_id()});
        })) {}
  // Runs the loop until at least this many events came, for 30 seconds at most. More may have
  // come, so tests that need an exact number check the size as well.
  bool waitFor(std::size_t count) {
    return RunLoop::current().runFor(std::chrono::seconds(30), [&] { return events_.size() >= count; });
  }
  const std::vector<SeenEvent>& events() const { return events_; }

 private:
  std::vector<SeenEvent> events_;
  KeychainCallback callback_;
};

TEST_F(KeychainTest, EventsOfAnotherProcessArriveOnTheLoopThatRegistered) {
  Keychain k = make("watched");
  ASSERT_EQ(k.addGenericPassword(attributesFor("Primary Proxy", "u"), bytes("1"), std::nullopt),
            kKeychainSuccess);
  // Registered after the first item was added, so that add isn't reported and the first event
  // belongs to "Secondary Server".
  EventLog log(kKeychainAddEventMask | kKeychainUpdateEventMask | kKeychainDeleteEventMask);
  const std::string file = pathOf("watched").string();

  ASSERT_EQ(runTool({"add", file, "secret", "Secondary Server", "u", "2"}).status, kKeychainSuccess);
  // Waiting after each tool run keeps the changes apart, so the order and kind of the events can
  // be checked one by one.
  ASSERT_TRUE(log.waitFor(1));
  ASSERT_EQ(runTool({"modify", file, "secret", "Secondary Server", "3"}).status, kKeychainSuccess);
  ASSERT_TRUE(log.waitFor(2));
  ASSERT_EQ(runTool({"delete", file, "secret", "Primary Proxy"}).status, kKeychainSuccess);
  ASSERT_TRUE(log.waitFor(3));

  ASSERT_EQ(log.events().size(), 3u);
  EXPECT_EQ(log.events()[0].kind, KeychainEventKind::Add);
  EXPECT_EQ(log.events()[0].label, "Secondary Server");
  EXPECT_EQ(log.events()[1].kind, KeychainEventKind::Update);
  EXPECT_EQ(log.events()[1].label, "Secondary Server");
  // A deleted item keeps its last attributes.
  EXPECT_EQ(log.events()[2].kind, KeychainEventKind::Delete);
  EXPECT_EQ(log.events()[2].label, "Primary Proxy");
  for (const SeenEvent& e : log.events()) EXPECT_EQ(e.thread, std::this_thread::get_id());

  // More changes than the file remembers, unseen: told by what differs.
  ASSERT_EQ(runTool({"addmany", file, "secret", "burst", "70"}).status, kKeychainSuccess);
  // All 70 adds are done before the loop runs again. The log must then reach 3 + 70 = 73 events,
  // and the exact size below rules out repeated ones.
  ASSERT_TRUE(log.waitFor(3 + 70));
  EXPECT_EQ(log.events().size(), 3u + 70u);
  EXPECT_EQ(log.events().back().kind, KeychainEventKind::Add);
}

TEST_F(KeychainTest, TheEventMaskIsHonouredForOwnChangesToo) {
  // Registered before this process ever unlocked the keychain: it is watched from the unlock on.
  EventLog every(kKeychainAddEventMask | kKeychainUpdateEventMask | kKeychainDeleteEventMask);
  EventLog updatesAndDeletes(kKeychainUpdateEventMask | kKeychainDeleteEventMask);
  Keychain k = make("own");

  KeychainItem item;
  ASSERT_EQ(k.addGenericPassword(attributesFor("Primary Server", "u"), bytes("1"), std::nullopt, &item),
            kKeychainSuccess);
  ASSERT_TRUE(every.waitFor(1));
  const Data data = bytes("2");
  ASSERT_EQ(item.modify({}, &data), kKeychainSuccess);
  ASSERT_TRUE(every.waitFor(2));
  ASSERT_EQ(item.remove(), kKeychainSuccess);
  ASSERT_TRUE(every.waitFor(3));
  ASSERT_TRUE(updatesAndDeletes.waitFor(2));

  // Three changes were made, but the add is outside this log's mask. Exactly two events, update
  // and then delete, show that it was held back.
  ASSERT_EQ(updatesAndDeletes.events().size(), 2u);
  EXPECT_EQ(updatesAndDeletes.events()[0].kind, KeychainEventKind::Update);
  EXPECT_EQ(updatesAndDeletes.events()[1].kind, KeychainEventKind::Delete);
}

}  // namespace
