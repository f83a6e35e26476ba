/*
 * Describes the settings protocol twice: as a list of selectors for the sending side and as a
 * table of handlers for the serving side. The list says for each selector whether it is one-way,
 * and it is registered once per process. The table turns an incoming selector and its untyped
 * arguments back into a call on a `QAVGlobalSettingsProtocol` object and wraps the result in a
 * `Value`. The two are joined only by the selector strings, so a method added or renamed has to be
 * changed in both places, with identical spelling.
 */
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"

namespace ipc = platform::ipc;
using platform::Value;

// The static local makes registration happen once, even when several threads call at the same
// time; later calls return the same reference.
const RemoteProtocol& globalSettingsProtocol() {
  // True marks a one-way message, false one that waits for its reply. Whatever returns a result
  // must be false: `persistBlob:forKey:sender:` is, for its bool, while
  // `deletePersistedBlobForKey:` returns nothing and can be true.
  static const RemoteProtocol& registered =
      registerRemoteProtocol(RemoteProtocol{kQAVGlobalSettingsProtocolName,
                                            {
                                                {"registerDefaults:", true},
                                                {"restoreDefaultsForKeys:sender:", true},
                                                {"dictionaryRepresentation", false},
                                                {"versionDictionary", false},
                                                {"defaultSubscription", false},
                                                {"objectForKey:", false},
                                                {"stringForKey:", false},
                                                {"arrayForKey:", false},
                                                {"dictionaryForKey:", false},
                                                {"dataForKey:", false},
                                                {"integerForKey:", false},
                                                {"floatForKey:", false},
                                                {"doubleForKey:", false},
                                                {"boolForKey:", false},
                                                {"setObject:forKey:sender:", true},
                                                {"setInteger:forKey:sender:", true},
                                                {"setFloat:forKey:sender:", true},
                                                {"setDouble:forKey:sender:", true},
                                                {"setBool:forKey:sender:", true},
                                                {"removeObjectForKey:sender:", true},
                                                {"isDefault:", false},
                                                {"persistBlob:forKey:sender:", false},
                                                {"persistedBlobForKey:", false},
                                                {"deletePersistedBlobForKey:", true},
                                                {"persistedBlobKeys", false},
                                            }});
  return registered;
}

namespace {

// Known from start-up on, like a protocol compiled into the program: a
// distant object may name it before any settings client was made.
[[maybe_unused]] const RemoteProtocol& kRegisteredAtStartUp = globalSettingsProtocol();

using Args = std::vector<Value>;

// Binds a selector whose handler needs exactly `count` arguments.
void bind(ipc::SelectorTable& table, const std::string& selector, std::size_t count,
          std::function<Value(const Args&)> handler) {
  // The closure keeps its own copy of the selector and owns the handler, because it is called long
  // after `bind` has returned.
  table.add(selector,
            [selector, count, handler = std::move(handler)](const Args& args, const ipc::CallContext&) {
              // Runs before the handler, which is why the handlers below can index `a` without
              // looking at its size. With two arguments, `setBool:forKey:sender:` is refused with
              // "setBool:forKey:sender: takes 3 arguments".
              if (args.size() != count)
                throw ipc::Exception(ipc::kInvalidArgumentException,
                                     selector + " takes " + std::to_string(count) + " arguments");
              return handler(args);
            });
}

// Turns a key argument into the string the domain methods take. Only the number of arguments is
// checked before this, not their kinds.
std::string key(const Value& v) { return v.stringValue(); }

}  // namespace

// Each count equals the number of colons in its selector, and arguments arrive in the order the
// selector names them: for `setObject:forKey:sender:`, `a[0]` is the value, `a[1]` the key and
// `a[2]` the sender. The lambdas hold `d` by reference, so the table can be moved or copied but
// stays tied to that one domain object.
ipc::SelectorTable makeGlobalSettingsSelectorTable(QAVGlobalSettingsProtocol& d) {
  ipc::SelectorTable t;
  bind(t, "registerDefaults:", 1, [&d](const Args& a) {
    // Defaults are passed on as they came; checking that they are a dictionary is left to the
    // domain.
    d.registerDefaults(a[0]);
    // A handler must return something, so methods without a result answer a null `Value`.
    return Value();
  });
  bind(t, "restoreDefaultsForKeys:sender:", 2, [&d](const Args& a) {
    d.restoreDefaultsForKeys(a[0], a[1]);
    return Value();
  });
  bind(t, "dictionaryRepresentation", 0, [&d](const Args&) { return d.dictionaryRepresentation(); });
  bind(t, "versionDictionary", 0, [&d](const Args&) { return d.versionDictionary(); });
  bind(t, "defaultSubscription", 0, [&d](const Args&) { return d.defaultSubscription(); });
  // The object getters already return a `Value`, so their result goes back unwrapped, null
  // included.
  bind(t, "objectForKey:", 1, [&d](const Args& a) { return d.objectForKey(key(a[0])); });
  bind(t, "stringForKey:", 1, [&d](const Args& a) { return d.stringForKey(key(a[0])); });
  bind(t, "arrayForKey:", 1, [&d](const Args& a) { return d.arrayForKey(key(a[0])); });
  bind(t, "dictionaryForKey:", 1, [&d](const Args& a) { return d.dictionaryForKey(key(a[0])); });
  bind(t, "dataForKey:", 1, [&d](const Args& a) { return d.dataForKey(key(a[0])); });
  // Scalar results have to be wrapped, and the client's getter turns them back into the plain
  // type.
  bind(t, "integerForKey:", 1, [&d](const Args& a) { return Value(d.integerForKey(key(a[0]))); });
  bind(t, "floatForKey:", 1, [&d](const Args& a) { return Value(d.floatForKey(key(a[0]))); });
  bind(t, "doubleForKey:", 1, [&d](const Args& a) { return Value(d.doubleForKey(key(a[0]))); });
  bind(t, "boolForKey:", 1, [&d](const Args& a) { return Value(d.boolForKey(key(a[0]))); });
  bind(t, "setObject:forKey:sender:", 3, [&d](const Args& a) {
    d.setObject(a[0], key(a[1]), a[2]);
    return Value();
  });
  bind(t, "setInteger:forKey:sender:", 3, [&d](const Args& a) {
    // Converted here, so the domain gets a typed number and not the raw argument. The sender stays
    // a `Value`, since null has a meaning of its own there.
    d.setInteger(a[0].int64Value(), key(a[1]), a[2]);
    return Value();
  });
  bind(t, "setFloat:forKey:sender:", 3, [&d](const Args& a) {
    // Read as a double and narrowed. A number that began as a float comes through unchanged, since
    // a double holds every float exactly; one sent with more digits is rounded to the nearest
    // float.
    d.setFloat(static_cast<float>(a[0].doubleValue()), key(a[1]), a[2]);
    return Value();
  });
  bind(t, "setDouble:forKey:sender:", 3, [&d](const Args& a) {
    d.setDouble(a[0].doubleValue(), key(a[1]), a[2]);
    return Value();
  });
  bind(t, "setBool:forKey:sender:", 3, [&d](const Args& a) {
    d.setBool(a[0].boolValue(), key(a[1]), a[2]);
    return Value();
  });
  bind(t, "removeObjectForKey:sender:", 2, [&d](const Args& a) {
    // The key comes first here, as there is no value argument before it.
    d.removeObjectForKey(key(a[0]), a[1]);
    return Value();
  });
  bind(t, "isDefault:", 1, [&d](const Args& a) { return Value(d.isDefault(key(a[0]))); });
  // The bool is passed back to the caller, which is waiting for it, unlike with the other setters.
  bind(t, "persistBlob:forKey:sender:", 3,
       [&d](const Args& a) { return Value(d.persistBlob(a[0], key(a[1]), a[2])); });
  bind(t, "persistedBlobForKey:", 1, [&d](const Args& a) { return d.persistedBlobForKey(key(a[0])); });
  bind(t, "deletePersistedBlobForKey:", 1, [&d](const Args& a) {
    d.deletePersistedBlobForKey(key(a[0]));
    return Value();
  });
  bind(t, "persistedBlobKeys", 0, [&d](const Args&) { return d.persistedBlobKeys(); });
  return t;
}
