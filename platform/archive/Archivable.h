#pragma once

#include <string>
#include <vector>

namespace platform {

class KeyedArchiver;

// A class whose instances are stored in keyed archives. The class records
// ("$classname", "$classes") come from here and are part of the stored
// format, so the names must stay what existing archives hold. Decoding goes
// through a factory registered in ArchiveClasses (see KeyedUnarchiver.h).
class Archivable {
 public:
  virtual ~Archivable() = default;

  // The class name recorded for this object ("ScanObject").
  virtual std::string archiveClassName() const = 0;
  // The class chain from this class up to the root class, recorded as
  // "$classes". The default is {archiveClassName(), "NSObject"}.
  virtual std::vector<std::string> archiveClassChain() const;
  // Writes the object's keys.
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

}  // namespace platform
