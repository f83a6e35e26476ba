// The hardware overview and the memory modules.

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/profiler/DmiMemory.h"
#include "platform/profiler/LinuxSystemProfiler.h"
#include "platform/profiler/ProbeFiles.h"
#include "platform/profiler/ProbeText.h"
#include "platform/system/MachineSerial.h"

namespace platform {

namespace fs = std::filesystem;
using namespace probe;

namespace {

// The first processor's block of cpuinfo, as "key" -> value.
std::vector<std::pair<std::string, std::string>> firstProcessor(const fs::path& cpuinfo) {
  std::vector<std::pair<std::string, std::string>> entries;
  const auto text = readSmallFile(cpuinfo);
  if (!text) return entries;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (collapsedText(line).empty()) {
      // Blank lines before the first entry are passed over; the first one after it ends the block,
      // so later processors are not read.
      if (!entries.empty()) break;
      continue;
    }
    // Splits at the first colon, so a value may hold colons of its own. Lines without one are
    // ignored.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    entries.emplace_back(collapsedText(line.substr(0, colon)), collapsedText(line.substr(colon + 1)));
  }
  return entries;
}

// Gives the first non-empty value under the key, or an empty text, so callers treat a missing key
// and a blank value alike.
std::string entry(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key) {
  for (const auto& [name, value] : entries)
    if (name == key && !value.empty()) return value;
  return {};
}

// The MemTotal line of meminfo, in bytes.
std::optional<std::uint64_t> memTotal(const fs::path& meminfo) {
  const auto text = readSmallFile(meminfo);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    // Skips the 9 characters of "MemTotal:"; the stream then passes over the padding before the
    // number.
    std::istringstream words(line.substr(9));
    std::uint64_t kilobytes = 0;
    // The kernel's kB here are units of 1024 bytes: 16300000 becomes 16691200000.
    if (words >> kilobytes) return kilobytes * 1024;
  }
  return std::nullopt;
}

// The populated modules of the firmware's tables, in entry order.
std::vector<MemoryDevice> memoryModules(const fs::path& sys) {
  std::vector<MemoryDevice> modules;
  const fs::path entries = sys / "firmware/dmi/entries";
  for (const std::string& name : folderNames(entries, true)) {
    if (name.rfind("17-", 0) != 0) continue;
    const auto raw = readSmallFile(entries / name / "raw");
    if (!raw) continue;
    const auto device =
        parseMemoryDevice(std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
    // A size of 0 stands for an empty slot or an unknown size, so neither is listed or added to
    // the installed total.
    if (device && device->size > 0) modules.push_back(*device);
  }
  return modules;
}

// A DMI text, unless it is one of the texts firmware leaves unfilled.
std::string dmiText(const fs::path& file) {
  std::string text = collapsedText(firstLine(file));
  const std::string lower = [&] {
    std::string l = text;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  }();
  // The fixed texts are compared in lower case, so any capitalisation matches. An empty result
  // lets hardwareOverview() go on to its next source.
  if (FileSerialNumberSource::isPlaceholder(text) || lower == "system product name" ||
      lower == "system version" || lower == "base board product name")
    return {};
  return text;
}

}  // namespace

// Each fact is added only when some source gives it, so the item may hold nothing but its name.
// The sources are tried in order of preference.
Dictionary LinuxSystemProfiler::hardwareOverview() const {
  Dictionary item{{"_name", "hardware_overview"}};
  std::string model = dmiText(roots_.sys / "class/dmi/id/product_name");
  if (model.empty()) model = dmiText(roots_.sys / "class/dmi/id/board_name");
  if (!model.empty()) item.set("machine_model", model);

  const auto cpu = firstProcessor(roots_.proc / "cpuinfo");
  double megahertz = 0;
  // The file holds the highest frequency in kHz: 2600000 gives 2600 MHz. It goes before the "cpu
  // MHz" line, which can show the momentary speed of an idling processor.
  if (auto kilohertz = numberInFile(roots_.sys / "devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
    megahertz = static_cast<double>(*kilohertz) / 1000;
  } else if (const std::string mhz = entry(cpu, "cpu MHz"); !mhz.empty()) {
    // Text that is no number converts to 0, and the speed is then left out below.
    megahertz = std::strtod(mhz.c_str(), nullptr);
  }
  if (megahertz > 0) item.set("current_processor_speed", frequencyText(megahertz));
  // The name of the processor line differs between architectures; the first key with a value wins.
  for (const char* key : {"model name", "Processor", "cpu model", "uarch"}) {
    if (std::string type = entry(cpu, key); !type.empty()) {
      item.set("cpu_type", type);
      break;
    }
  }

  std::uint64_t installed = 0;
  for (const MemoryDevice& module : memoryModules(roots_.sys)) installed += module.size;
  // The firmware's tables may be absent or closed to this user. MemTotal then stands in, which is
  // somewhat less than what is installed because the kernel keeps part for itself.
  if (installed == 0) installed = memTotal(roots_.proc / "meminfo").value_or(0);
  if (installed > 0) item.set("physical_memory", memorySizeText(installed));

  // Calling an empty std::function throws, so a profiler built without a serial number source
  // skips this.
  if (serialNumber_) {
    if (auto serial = serialNumber_(); serial && !serial->empty()) item.set("serial_number", *serial);
  }
  return item;
}

std::optional<Dictionary> LinuxSystemProfiler::memorySlots() const {
  Array modules;
  for (const MemoryDevice& module : memoryModules(roots_.sys)) {
    // Modules without a locator share the name "DIMM", so names in this list need not be unique.
    Dictionary entry{{"_name", module.locator.empty() ? std::string("DIMM") : module.locator},
                     {"dimm_size", memorySizeText(module.size)}};
    if (module.speed > 0) entry.set("dimm_speed", std::to_string(module.speed) + " MHz");
    if (!module.type.empty()) entry.set("dimm_type", module.type);
    modules.push_back(std::move(entry));
  }
  // Nothing, rather than an empty list, makes report() answer with an error for this data type.
  if (modules.empty()) return std::nullopt;
  return Dictionary{{"_name", "memory_slots"}, {"_items", std::move(modules)}};
}

}  // namespace platform
