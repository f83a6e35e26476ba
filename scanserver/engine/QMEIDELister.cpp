/*
 * Each reported file is filed by name under its load state, and a current or old file of type 0
 * also has its content hashed into a list of digests. The combined checksum and the listing are
 * built from these lists on request, so they cover whatever was added since the last clear.
 * Hashing goes through one small MD5 wrapper that turns any library failure into an empty string.
 */
#include "scanserver/engine/QMEIDELister.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>

#include "platform/codec/Hex.h"
#include "platform/codec/OpenSsl.h"

namespace {

// MD5 over pieces, as hexadecimal text.
struct DigestContext {
  platform::MdCtxPtr ctx{EVP_MD_CTX_new()};
  // One failed step keeps ok false, so later calls do nothing and final returns an empty string.
  // Call final once, as the last step.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  void update(const void* data, size_t size) { ok = ok && EVP_DigestUpdate(ctx.get(), data, size) == 1; }
  std::string final(platform::HexCase letters) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &size) == 1;
    return ok ? platform::hexEncode(std::span<const std::uint8_t>(digest, size), letters) : std::string();
  }
};

std::string lastComponent(const char* path) {
  if (!path) return {};
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

void appendSection(std::string& out, const char* heading, const std::vector<std::string>& names) {
  if (!names.empty()) {
    out += heading;
    out += "\n";
    // Names go nine to a line, padded on the left to 12 characters: "n0.vdb" gets six spaces, and
    // a tenth name starts a second line. Longer names are not cut.
    for (size_t i = 0; i < names.size(); ++i) {
      if (i % 9 == 0) out += "\t";
      // "%12s" followed by two spaces
      if (names[i].size() < 12) out.append(12 - names[i].size(), ' ');
      out += names[i] + "  ";
      if (i % 9 == 8) out += "\n";
    }
  }
  out += "\n";
}

}  // namespace

void QMEIDELister::clear() {
  ideListSuccess_.clear();
  ideListOld_.clear();
  ideListInvalid_.clear();
  ideListFailed_.clear();
  ideChecksum_.clear();
}

void QMEIDELister::addIDE(const char* path, uint32_t state, uint32_t type) {
  std::string name = lastComponent(path);
  switch (state) {
    case 0:
      ideListSuccess_.push_back(name);
      break;
    case 2:
      ideListOld_.push_back(name);
      break;
    case 3:
      ideListInvalid_.push_back(name);
      // Returning here, as in the default case, skips the digest, so files that were not loaded
      // never affect the checksum.
      return;
    default:
      ideListFailed_.push_back(name);
      return;
  }
  if (type == 0) addChecksum(path);
}

void QMEIDELister::addChecksum(const char* path) {
  DigestContext digest;
  std::ifstream in(path ? path : "", std::ios::binary);
  char block[1 << 16];
  // A file that cannot be read (or breaks off) counts as empty content.
  bool readAll = static_cast<bool>(in);
  while (in) {
    in.read(block, sizeof block);
    // The last block is usually short and sets the fail state, yet its bytes still count, so the
    // update goes by gcount and not by the stream state.
    if (in.gcount() > 0) digest.update(block, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) readAll = false;
  // A fresh context is used because digest may already hold part of a file that broke off.
  if (!readAll) {
    DigestContext empty;
    ideChecksum_.push_back(empty.final(platform::HexCase::lower));
    return;
  }
  ideChecksum_.push_back(digest.final(platform::HexCase::lower));
}

std::string QMEIDELister::getChecksum() const {
  std::vector<std::string> entries;
  // Upper-casing comes before sorting, so neither letter case nor report order can change the
  // result.
  for (const std::string& e : ideChecksum_) entries.push_back(upper(e));
  std::sort(entries.begin(), entries.end());
  DigestContext digest;
  for (const std::string& e : entries) digest.update(e.data(), std::min<size_t>(e.size(), 32));
  return digest.final(platform::HexCase::upper);
}

std::vector<std::string> QMEIDELister::getSortedIDEArray() const {
  std::vector<std::string> out = ideListSuccess_;
  out.insert(out.end(), ideListOld_.begin(), ideListOld_.end());
  return out;
}

std::string QMEIDELister::getSortedIDEListing() {
  // This sorts the members themselves, so getSortedIDEArray and getFailedIDEArray return sorted
  // names afterwards.
  for (auto* list : {&ideListFailed_, &ideListSuccess_, &ideListOld_, &ideListInvalid_})
    std::sort(list->begin(), list->end());
  std::string out;
  appendSection(out, "Quarix Anti-Virus failed to load the following IDE files:", ideListFailed_);
  appendSection(out, "Using IDE files:", ideListSuccess_);
  appendSection(out, "Using outdated IDE files - files are older than 90 days:", ideListOld_);
  appendSection(
      out,
      "The following IDE files were not loaded because they are not compatible with your version of "
      "Quarix Anti-Virus:",
      ideListInvalid_);
  return out;
}
