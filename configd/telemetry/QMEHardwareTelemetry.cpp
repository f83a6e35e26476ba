/*
 * Builds a machine's hardware inventory by asking the system profiler for one report per data type
 * and copying chosen entries into the object's fields. A report passes from
 * launchSystemProfilerWithDataType to systemProfilerDataForType, which takes its first element,
 * and for all but the firewall on to firstItemOfType. Disks, displays and firewall are built in
 * locals and assigned last, so a report that cannot be used leaves the earlier values standing.
 * The model's name comes over HTTP instead, and is asked for again only when the serial number's
 * suffix changes or the last look-up failed. The archive carries the fields between runs, but not
 * the profiler.
 */
#include "configd/telemetry/QMEHardwareTelemetry.h"

#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/extensions/CollectionExtensions.h"
#include "foundation/extensions/StringExtensions.h"
#include "platform/codec/Utf8.h"
#include "platform/http/ContentsOfURL.h"
#include "platform/settings/InstallSettings.h"
#include "platform/xml/Parser.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kErrorTag = "Error";
constexpr const char* kInfoTag = "Info";

bool isBlank(const std::string& text) { return foundation::NSStringExtensions::isNilOrWhiteSpace(text); }

// A text entry of a profiler item; empty when missing or not text.
std::string textOf(const Dictionary& item, const char* key) {
  const Value* value = item.find(key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

// Null stands for both a missing key and a value of another type. The pointer reaches into the
// item, so callers keep the report in a local while they read the list.
const Array* arrayOf(const Dictionary& item, const char* key) {
  const Value* value = item.find(key);
  return value ? value->asArray() : nullptr;
}

// The present texts joined by blanks (the platform's "%@ %@" of values it has).
std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) {
    // Skipping empty parts also skips their separator: "16 GB", "" and "DDR3" give "16 GB DDR3"
    // with one blank.
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

void missingData(const std::string& dataType) {
  QuarixDiagnostics(kErrorTag,
                    "Failed to retrieve data using the system_profiler for the '" + dataType + "' data type");
}

// The last `count` characters of the text.
std::string lastCharacters(const std::string& text, std::size_t count) {
  // Byte offsets at which each character starts, so the cut cannot fall inside a multi-byte
  // character. For "W8035XYZé&#" the last three offsets are 8, 10 and 11, and a count of 3 cuts at
  // byte 8, giving "é&#".
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    platform::nextUtf8(text, pos);
  }
  // A text no longer than count comes back whole; the test also keeps the unsigned subtraction
  // from wrapping around.
  return starts.size() <= count ? text : text.substr(starts[starts.size() - count]);
}

// Steps with nextUtf8 just as lastCharacters does, so the length check and the suffix agree on
// what a character is.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) platform::nextUtf8(text, pos);
  return count;
}

std::string firewallStateName(const std::string& value) {
  if (value == "spfirewall_globalstate_allow_all") return "Allow all incoming connections";
  if (value == "spfirewall_globalstate_block_all") return "Block all incoming connections";
  if (value == "spfirewall_globalstate_limit_connections")
    return "Limit incoming connections to specific services and applications";
  // An unknown state becomes an empty text, which updateFirewallSettings still stores and counts
  // as a success.
  return {};
}

std::string withNoBreakSpacesPlain(std::string text) {
  const std::string noBreak = "\xC2\xA0";
  // Each pass turns the two bytes of one no-break space into a single plain blank, so the text
  // shrinks and the loop ends when none is left.
  for (std::size_t at; (at = text.find(noBreak)) != std::string::npos;) text.replace(at, noBreak.size(), " ");
  return text;
}

}  // namespace

QMEHardwareTelemetry::QMEHardwareTelemetry() : QMEHardwareTelemetry(platform::systemProfiler()) {}

QMEHardwareTelemetry::QMEHardwareTelemetry(std::shared_ptr<platform::SystemProfiler> profiler)
    : profiler_(std::move(profiler)) {}

// These keys must match the ones in initWithCoder letter for letter. The list of disks is stored
// under "disk" here, while dictionaryRepresentation calls it "disks".
void QMEHardwareTelemetry::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeObject("model", Value(model_));
  coder.encodeObject("serialNumberSuffix", Value(serialNumberSuffix_));
  coder.encodeBool("receivedModelInfo", receivedModelInfo_);
  coder.encodeObject("processor", Value(processor_));
  coder.encodeObject("memory", Value(memory_));
  coder.encodeObject("disk", Value(disks_));
  coder.encodeObject("firewall", Value(firewall_));
  coder.encodeObject("displays", Value(displays_));
}

// A key that is missing or of another type falls back to an empty value, so a partly readable
// archive still yields an object. That object starts with the machine's own profiler, and a caller
// wanting another must set it before refreshing.
std::shared_ptr<QMEHardwareTelemetry> QMEHardwareTelemetry::initWithCoder(platform::KeyedUnarchiver& coder) {
  auto telemetry = std::make_shared<QMEHardwareTelemetry>();
  telemetry->model_ = coder.decodeString("model").value_or("");
  telemetry->serialNumberSuffix_ = coder.decodeString("serialNumberSuffix").value_or("");
  telemetry->receivedModelInfo_ = coder.decodeBool("receivedModelInfo");
  telemetry->processor_ = coder.decodeString("processor").value_or("");
  telemetry->memory_ = coder.decodeString("memory").value_or("");
  telemetry->disks_ = coder.decodeArray("disk").value_or(Array());
  telemetry->firewall_ = coder.decodeDictionary("firewall").value_or(Dictionary());
  telemetry->displays_ = coder.decodeArray("displays").value_or(Array());
  return telemetry;
}

const platform::ArchiveClasses& QMEHardwareTelemetry::archiveClasses() {
  // Built once, on first use, and then shared; the returned reference stays valid for later calls.
  static const platform::ArchiveClasses classes = [] {
    platform::ArchiveClasses allowed;
    allowed.allow<QMEHardwareTelemetry>("QMEHardwareTelemetry");
    return allowed;
  }();
  return classes;
}

std::optional<platform::Data> QMEHardwareTelemetry::archivedData() const {
  return platform::KeyedArchiver::archivedData(*this);
}

std::shared_ptr<QMEHardwareTelemetry> QMEHardwareTelemetry::unarchived(const platform::Data& archive) {
  return platform::KeyedUnarchiver::unarchivedObject<QMEHardwareTelemetry>(archive, archiveClasses());
}

std::optional<Value> QMEHardwareTelemetry::launchSystemProfilerWithDataType(const std::string& dataType,
                                                                            std::string* error) {
  std::string reason;
  // A null profiler is treated like one that returned nothing; the reason is then empty in the
  // logged text.
  std::optional<Value> output = profiler_ ? profiler_->report(dataType, &reason) : std::nullopt;
  if (output) return output;
  // The profiler had nothing: status 1 with its reason, as a failed run.
  const std::string text = "Failed to launch the system_profiler for the specified '" + dataType +
                           "' data type; error: (1) " + reason;
  QuarixDiagnostics(kErrorTag, text);
  // The error text is written on failure only, and the caller may pass null to do without it.
  if (error) *error = text;
  return std::nullopt;
}

std::optional<Dictionary> QMEHardwareTelemetry::systemProfilerDataForType(const std::string& dataType) {
  std::string error;
  const std::optional<Value> output = launchSystemProfilerWithDataType(dataType, &error);
  if (!output) return std::nullopt;
  const Array* elements = output->asArray();
  // The order of the tests matters: front() may be called only once the output is known to be an
  // array that is not empty.
  const char* problem = !elements                           ? "the output is not an array"
                        : elements->empty()                 ? "the output is an empty array"
                        : !elements->front().isDictionary() ? "its first element is not a dictionary"
                                                            : nullptr;
  if (problem) {
    QuarixDiagnostics(kErrorTag,
                      "Unexpected corrupted data was received from the system_profiler for the "
                      "specified '" +
                          dataType + "' data type; error: " + problem);
    return std::nullopt;
  }
  // Elements after the first are ignored. The dictionary is returned by value because the report
  // it sits in ends with this call.
  return elements->front().dictionaryValue();
}

std::optional<Dictionary> QMEHardwareTelemetry::firstItemOfType(const std::string& dataType) {
  const auto data = systemProfilerDataForType(dataType);
  const Array* items = data ? arrayOf(*data, "_items") : nullptr;
  // A report that could not be had has been logged further down already, so this adds a second
  // line about the same data type.
  if (!items || items->empty() || !items->front().isDictionary()) {
    missingData(dataType);
    return std::nullopt;
  }
  return items->front().dictionaryValue();
}

bool QMEHardwareTelemetry::updateHardwareTelemetry() {
  const auto hardware = firstItemOfType(platform::kSPHardwareDataType);
  // Leaving here, before the first assignment, keeps the whole inventory as it was when the
  // hardware report is missing.
  if (!hardware) return false;
  const bool model = updateModel(textOf(*hardware, "machine_model"), textOf(*hardware, "serial_number"));
  processor_ = joined({textOf(*hardware, "current_processor_speed"), textOf(*hardware, "cpu_type")});
  const bool memory = updateMemory(textOf(*hardware, "physical_memory"));
  const bool others = updateHardwareInfoWithoutRestart();
  // The results are gathered in locals and combined last, since calling the steps inside the &&
  // would skip the rest after the first failure. The processor text has no say in the result, even
  // when it is empty.
  return model && memory && others;
}

bool QMEHardwareTelemetry::updateHardwareInfoWithoutRestart() {
  const bool disks = updateDisksInfo();
  const bool displays = updateDisplaysInfo();
  const bool firewall = updateFirewallSettings();
  return disks && displays && firewall;
}

bool QMEHardwareTelemetry::updateModel(const std::string& machineModel, const std::string& serialNumber) {
  // Most Linux machines' serial numbers have neither length: their model
  // then stays what it was, without a look-up.
  const std::size_t length = characterCount(serialNumber);
  // The blank test is needed beside the lengths: eleven spaces would pass as an eleven-character
  // serial number.
  if (isBlank(serialNumber) || (length != kQMESerialNumberLengthForFourCharactersURLSuffix &&
                                length != kQMESerialNumberLengthForThreeCharactersURLSuffix)) {
    QuarixDiagnostics(kErrorTag, "The specified serila number is not correct");
    return false;
  }
  // Twelve characters give four, "C02XK1ABJG5H" to "JG5H"; eleven give three, "W8035XYZ4PC" to
  // "4PC".
  const std::string suffix =
      lastCharacters(serialNumber, length == kQMESerialNumberLengthForFourCharactersURLSuffix ? 4 : 3);
  // The suffix alone does not prove that the name is known, because a failed look-up stores it
  // too; the flag tells the two apart.
  if (receivedModelInfo_ && suffix == serialNumberSuffix_) {
    QuarixDiagnostics(kInfoTag, "The model info '" + model_ + "' is up to date");
    return true;
  }
  serialNumberSuffix_ = suffix;
  if (auto name = requestModelForSerialNumberSuffix(suffix)) {
    model_ = *name;
    receivedModelInfo_ = true;
    QuarixDiagnostics(kInfoTag, "Successfully updated the model info '" + model_ + "' for the '" + suffix +
                                    "' serial number suffix");
    return true;
  }
  // The fallback, for example "MacBookPro11,3.JG5H", also replaces a name found earlier for
  // another suffix. Clearing the flag makes the next call ask the service again.
  model_ = machineModel + "." + suffix;
  receivedModelInfo_ = false;
  QuarixDiagnostics(kInfoTag, "Failed to retrieve model info for the '" + suffix + "' serial number suffix");
  return false;
}

bool QMEHardwareTelemetry::updateMemory(const std::string& physicalMemory) {
  // Set before the memory report is read, so that a failure below still leaves the new size,
  // without speed and type.
  memory_ = physicalMemory;
  const auto slots = firstItemOfType(platform::kSPMemoryDataType);
  const Array* modules = slots ? arrayOf(*slots, "_items") : nullptr;
  if (!modules || modules->empty() || !modules->front().isDictionary()) {
    // Without slots firstItemOfType has already logged the failure; this covers an item whose
    // nested list of modules cannot be used.
    if (slots) missingData(platform::kSPMemoryDataType);
    return false;
  }
  const Dictionary& module = modules->front().dictionaryValue();
  // The first module speaks for all of them: 16 GB with modules of 1600 MHz DDR3 and 1333 MHz DDR2
  // reads "16 GB 1600 MHz DDR3".
  memory_ = joined({physicalMemory, textOf(module, "dimm_speed"), textOf(module, "dimm_type")});
  return true;
}

bool QMEHardwareTelemetry::updateDisksInfo() {
  const auto controller = firstItemOfType(platform::kSPSerialATADataType);
  const Array* drives = controller ? arrayOf(*controller, "_items") : nullptr;
  // Only a missing list fails. An empty one is a valid answer and empties the stored disks.
  if (!drives) {
    if (controller) missingData(platform::kSPSerialATADataType);
    return false;
  }
  Array disks;
  for (const Value& entry : *drives) {
    const Dictionary* drive = entry.asDictionary();
    if (!drive) continue;
    Dictionary disk;
    // A drive with a blank name is still listed, just without the "disk" key.
    if (std::string name = textOf(*drive, "_name"); !isBlank(name)) disk.set("disk", name);
    if (const Value* rate = drive->find("spsata_rotational_rate")) disk.set("rate", *rate);
    Array volumes;
    if (const Array* listed = arrayOf(*drive, "volumes")) {
      for (const Value& v : *listed) {
        const Dictionary* volume = v.asDictionary();
        const std::string freeSpace = volume ? textOf(*volume, "free_space") : std::string();
        // An entry that is no dictionary has an empty free space too, so this test also guards the
        // uses of volume below.
        if (isBlank(freeSpace)) continue;
        volumes.push_back(Dictionary{{"uuid", textOf(*volume, "volume_uuid")},
                                     {"size", textOf(*volume, "size")},
                                     {"free space", freeSpace}});
      }
    }
    disk.set("volumes", std::move(volumes));
    disks.push_back(std::move(disk));
  }
  disks_ = std::move(disks);
  return true;
}

bool QMEHardwareTelemetry::updateDisplaysInfo() {
  const auto device = firstItemOfType(platform::kSPDisplaysDataType);
  const Array* listed = device ? arrayOf(*device, "spdisplays_ndrvs") : nullptr;
  if (!listed) {
    if (device) missingData(platform::kSPDisplaysDataType);
    return false;
  }
  Array displays;
  for (const Value& entry : *listed) {
    const Dictionary* display = entry.asDictionary();
    if (!display) continue;
    const std::string name = textOf(*display, "_name");
    const std::string resolution = textOf(*display, "_spdisplays_resolution");
    // A display needs both texts to be listed; if none qualifies, the stored list becomes empty
    // and the update still succeeds.
    if (isBlank(name) || isBlank(resolution)) continue;
    displays.push_back(Dictionary{{"display", name}, {"resolution", resolution}});
  }
  displays_ = std::move(displays);
  return true;
}

bool QMEHardwareTelemetry::updateFirewallSettings() {
  // Skips firstItemOfType so that the checks on the item's name and state share one missing-data
  // line with an absent item.
  const auto data = systemProfilerDataForType(platform::kSPFirewallDataType);
  const Array* items = data ? arrayOf(*data, "_items") : nullptr;
  const Dictionary* settings = items && !items->empty() ? items->front().asDictionary() : nullptr;
  if (!settings || textOf(*settings, "_name") != "spfirewall_settings" ||
      isBlank(textOf(*settings, "spfirewall_globalstate"))) {
    missingData(platform::kSPFirewallDataType);
    return false;
  }
  Dictionary firewall{{"state", firewallStateName(textOf(*settings, "spfirewall_globalstate"))}};
  // Stealth mode and logging are copied as reported, whatever their type, and left out when the
  // report lacks them.
  if (const Value* stealth = settings->find("spfirewall_stealthenabled"))
    firewall.set("stealth mode", *stealth);
  if (const Value* logging = settings->find("spfirewall_loggingenabled")) firewall.set("logging", *logging);
  firewall_ = std::move(firewall);
  return true;
}

// The serial number's suffix and the look-up flag are left out; only the archive carries them.
Dictionary QMEHardwareTelemetry::dictionaryRepresentation() const {
  Dictionary representation;
  if (!model_.empty()) representation.set("model", model_);
  if (!processor_.empty()) representation.set("processor", processor_);
  if (!memory_.empty()) representation.set("memory", memory_);
  representation.set("disks", disks_);
  representation.set("displays", displays_);
  representation.set("firewall", firewall_);
  return representation;
}

std::string QMEHardwareTelemetry::description() const {
  return foundation::NSDictionaryExtensions::compactDescription(dictionaryRepresentation());
}

std::optional<std::string> QMEHardwareTelemetry::requestModelForSerialNumberSuffix(
    const std::string& suffix) {
  const std::string host = platform::installSetting(kTelemetrySettingsGroup, kProductNameServiceHostKey, "");
  // A look-up that is turned off writes no error line here; updateModel then uses its fallback as
  // after a failed request.
  if (host.empty()) return std::nullopt;
  // The suffix may hold any character, so it is escaped: "é&#" becomes "%C3%A9%26%23". A bare &
  // would start another parameter and a bare # would end the query.
  const std::string url =
      "http://" + host + "/sp/product?cc=" + platform::http::escapedQueryValue(suffix) + "&lang=en_US";
  const auto reply = platform::http::contentsOfURL(url);
  if (!reply || reply->empty()) {
    QuarixDiagnostics(kErrorTag, "Failed to receive data from the URL '" + url + "'");
    return std::nullopt;
  }
  const auto document = platform::xml::parseDocument(*reply);
  const platform::xml::Node* code = nullptr;
  // Only a configCode directly under root counts, and the first one wins. The pointer refers to a
  // node of the document, which must stay alive until the text is read.
  if (document && document->localName() == "root") {
    for (const platform::xml::Node& child : document->children()) {
      if (child.isElement() && child.localName() == "configCode") {
        code = &child;
        break;
      }
    }
  }
  if (!code) {
    QuarixDiagnostics(kErrorTag, "Failed to parse data received from the URL '" + url + "'");
    return std::nullopt;
  }
  return withNoBreakSpacesPlain(code->stringValue());
}
