#pragma once

// Sorts the threat-data files the engine reports by their load state, keeps
// an MD5 digest of every loaded signature file, and answers which files
// failed, which are in use, and one checksum over all loaded files.

#include <cstdint>
#include <string>
#include <vector>

class QMEIDELister {
 public:
  QMEIDELister() = default;

  void clear();
  // Files the last path component under its state (0 current, 2 old, 3 not
  // fitting this product, any other failed); states 0 and 2 of type 0 also
  // add the file's digest.
  void addIDE(const char* path, uint32_t state, uint32_t type);
  // Appends the MD5 digest of the file's content (of empty content when it
  // cannot be read), 32 lower-case hexadecimal characters.
  void addChecksum(const char* path);

  // MD5 over the digests, sorted without regard to case and upper-cased, in
  // 32 upper-case hexadecimal characters.
  std::string getChecksum() const;
  // Current files followed by old ones, each in the order reported.
  std::vector<std::string> getSortedIDEArray() const;
  std::vector<std::string> getFailedIDEArray() const { return ideListFailed_; }
  // The four lists, each sorted, as readable text.
  std::string getSortedIDEListing();

  const std::vector<std::string>& ideChecksum() const { return ideChecksum_; }

 private:
  std::vector<std::string> ideListSuccess_;
  std::vector<std::string> ideListOld_;
  std::vector<std::string> ideListInvalid_;
  std::vector<std::string> ideListFailed_;
  std::vector<std::string> ideChecksum_;
};
