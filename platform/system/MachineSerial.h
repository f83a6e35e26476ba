#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The machine's serial number (what the platform's hardware registry calls the
// platform serial number).
namespace platform {

class SerialNumberSource {
 public:
  virtual ~SerialNumberSource() = default;
  // The serial number, or nothing when it cannot be read.
  virtual std::optional<std::string> serialNumber() const = 0;
};

// Reads the first usable of the given files (trimmed; placeholder texts
// firmware leaves in DMI such as "To Be Filled By O.E.M." or "0" are not
// usable). The default list: /sys/class/dmi/id/product_serial,
// /sys/class/dmi/id/board_serial (both readable by root only), /etc/machine-id.
class FileSerialNumberSource : public SerialNumberSource {
 public:
  FileSerialNumberSource();
  explicit FileSerialNumberSource(std::vector<std::string> files);
  std::optional<std::string> serialNumber() const override;
  static bool isPlaceholder(const std::string& value);

 private:
  std::vector<std::string> files_;
};

// A fixed answer (tests); nothing models a machine whose serial cannot be read.
class FixedSerialNumberSource : public SerialNumberSource {
 public:
  explicit FixedSerialNumberSource(std::optional<std::string> serial) : serial_(std::move(serial)) {}
  std::optional<std::string> serialNumber() const override { return serial_; }

 private:
  std::optional<std::string> serial_;
};

// The process's source (FileSerialNumberSource unless replaced) and its answer.
const SerialNumberSource& serialNumberSource();
std::optional<std::string> machineSerial();

// Replaces the process's source for one scope (tests).
class ScopedSerialNumberSource {
 public:
  explicit ScopedSerialNumberSource(std::shared_ptr<const SerialNumberSource> source);
  ~ScopedSerialNumberSource();
  ScopedSerialNumberSource(const ScopedSerialNumberSource&) = delete;
  ScopedSerialNumberSource& operator=(const ScopedSerialNumberSource&) = delete;

 private:
  std::shared_ptr<const SerialNumberSource> previous_;
};

}  // namespace platform
