// Distribute: decode each product's synchronised package into its
// distribution folders, keep what is unchanged, remove what vanished.
#include "updatelib/QU/Distribute.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "updatelib/QU/CatalogueData.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/PackageVersion.h"
#include "updatelib/QU/PathFilter.h"
#include "updatelib/QU/SyncAdvisors.h"
#include "updatelib/QU/VanishedFiles.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/decoder.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/product_key.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/bramble/retailer/tree_walk.h"
#include "updatelib/crypto/MD5_generator.h"

namespace fs = std::filesystem;

namespace QU {

namespace {

// Reports a distribution's progress to the session's callback; a refusal or
// a cancel stops the decoding.
class DistributionProgress : public bramble::advisor {
 public:
  // Holds references only, so the product and the distribution must outlive the decoding that
  // reports here.
  DistributionProgress(PHandle& product, Distribution& distribution)
      : product_(product), distribution_(distribution) {}

  bool started(unsigned long total) override {
    return report("Distribute to location: " + distribution_.path, progressValue(total));
  }
  void finished(const std::exception*) override {}
  bool start_file(const std::wstring& name, unsigned long size) override {
    // Remembered because start_block() gets only a position and needs the name for its message.
    name_ = utils::WideToNarrow(name);
    size_ = size;
    return report("Distribute file: " + name_, progressValue(size));
  }
  void end_file(const std::wstring&, bool) override {}
  bool start_block(unsigned long position) override {
    return report("Block: " + name_, progressValue(position));
  }
  void end_block(unsigned long) override {}

 private:
  // Sends one line to the session's callback and tells the decoder whether to go on. Answers 0 and
  // 1 mean go on; another answer, or an exception from the callback, means stop. Without a
  // callback only the cancel request counts.
  bool report(const std::string& message, int value) {
    Handle& session = *product_.session();
    if (QU_ProgressCallback callback = session.progressCallback()) {
      QU_Result answer = 0;
      try {
        answer = callback(&session, session.progressUser(), (message + "\n").c_str(), value);
      } catch (const std::exception&) {
        return false;
      }
      if (answer != 0 && answer != 1) return false;
    }
    // Asked after the callback, so a cancel requested while it ran takes effect at this same
    // report.
    return !session.cancelRequested();
  }

  PHandle& product_;
  Distribution& distribution_;
  std::string name_;
  unsigned long size_ = 0;
};

std::optional<unsigned long long> decimal(const std::string& text) {
  // Nineteen digits at most: the largest such number, 9999999999999999999, is still below 2^64, so
  // the sum below cannot overflow. Empty text is not a number.
  if (text.empty() || text.size() > 19) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // "120" builds up as 1, 12, 120.
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Per entry: keeps a file that is in place and unchanged, else decodes it;
// records every file it lets through.
class FilteredDecoder : public bramble::decoder {
 public:
  // What one distribution carries through its decoding. It is shared by reference between
  // distribute(), which reads the old records in and the results out, and the decoder, which fills
  // in the rest.
  struct Run {
    FileStatusMap newRecords;
    FileStatusMap oldRecords;
    bool changed = false;
    std::string checksum;
  };

  // directoryFd, when open, is the directory itself: files below it are
  // tested relative to it instead of by their whole path.
  FilteredDecoder(bramble::shared_ptr<bramble::decoder> inner, const PHandle& product, std::wstring directory,
                  int directoryFd, int flags, Run& run)
      : inner_(std::move(inner)),
        product_(product),
        directory_(std::move(directory)),
        directoryFd_(directoryFd),
        flags_(flags),
        run_(run) {}

  // An entry that the filter refuses is neither decoded nor recorded, so it is also missing from
  // the new records that removeVanished() gets. The operator is const, yet it writes to the run
  // through its reference.
  void operator()(const bramble::contents_entry& entry) const override {
    if (!filterContentEntry(product_, entry, directory_, std::wstring())) return;
    const std::wstring target = entry.path_to_decode_to();
    // The directory ends in a slash, which keeps neighbours apart: with "/srv/dist/", the target
    // "/srv/dist/a/b.txt" gives "a/b.txt", while "/srv/dist2/b.txt" is not below it and keeps its
    // whole path as its key.
    const bool below = target.compare(0, directory_.size(), directory_) == 0;
    const std::string relative = utils::WideToNarrow(below ? target.substr(directory_.size()) : target);
    const std::string md5 = utils::WideToNarrow(entry.cdn_name);
    const std::string size = utils::WideToNarrow(entry.size);

    FileStatus record{"new", std::string(), md5, size};
    if (const FileStatus* old = kept(target, below, relative, md5, size)) {
      record.state = "Skipped";
      // A kept file is not read again, so its check value is carried over from the old record.
      record.checksum = old->checksum;
    } else {
      // The inner decoder reports through this one string, so the value of the file before must be
      // gone before the call.
      run_.checksum.clear();
      run_.changed = true;
      (*inner_)(entry);
      // A linked file that was not read has no check value of its own.
      record.checksum = run_.checksum.empty() ? "0" : run_.checksum;
    }
    // Reached only when decoding did not throw, so a failed entry leaves no record.
    run_.newRecords[relative] = std::move(record);
  }

 private:
  // Only a regular file at the target (a link there is replaced) with the
  // listed size and the same payload is kept.
  const FileStatus* kept(const std::wstring& target, bool below, const std::string& relative,
                         const std::string& md5, const std::string& size) const {
    // Flag 2 asks for each file to be decoded again, whatever is on disk.
    if ((flags_ & 2) != 0) return nullptr;
    struct stat info {};
    // Both calls look at the link itself and not at what it points to. The relative one needs an
    // open directory and a target below it.
    const int found = below && directoryFd_ >= 0
                          ? ::fstatat(directoryFd_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW)
                          : ::lstat(utils::WideToNarrow(target).c_str(), &info);
    if (found != 0 || !S_ISREG(info.st_mode)) return nullptr;
    // A listed size that is not a plain decimal number cannot confirm the file, so it is decoded
    // again.
    const auto expected = decimal(size);
    if (!expected || (*expected != 0 && *expected != static_cast<unsigned long long>(info.st_size)))
      return nullptr;
    const auto old = run_.oldRecords.find(relative);
    // The entry's payload name is compared with the one noted by the last run; the file's content
    // is not read here. A file without an old record is decoded.
    if (old == run_.oldRecords.end() || old->second.md5 != md5) return nullptr;
    // Points into oldRecords, which must not change while the caller uses it.
    return &old->second;
  }

  bramble::shared_ptr<bramble::decoder> inner_;
  const PHandle& product_;
  std::wstring directory_;
  int directoryFd_;
  int flags_;
  Run& run_;
};

const PackageVersion* findPackageVersion(const PackageVersionList& list, const std::string& warehouse,
                                         const PHandle& product) {
  // Warehouse, name, version and base version must all agree. The result points into the list and
  // is valid only as long as the list is.
  for (const auto& record : list)
    if (record.warehouse == warehouse && record.name == product.rigidName() &&
        record.version == product.version() && record.baseVersion == product.baseVersion())
      return &record;
  return nullptr;
}

// A state file that is missing or does not parse reads as none.
PackageVersionList readVersions(const fs::path& file) {
  PackageVersionList list;
  std::ifstream in(file, std::ios::binary);
  if (!in) return list;
  try {
    PackageVersion_ListFromXML(in, list);
  } catch (const std::exception&) {
    // The parser may have added records before it failed, and a partial list must not pass for the
    // whole state.
    list.clear();
  }
  return list;
}

// Written beside its name and renamed over it, so a failed write leaves
// the previous file or none, never a part.
void writeWhole(const RepositoryFiles& files, const std::wstring& name, const std::string& text) {
  const std::wstring temporary = name + L".tmp";
  const auto out = files.write_stream(temporary);
  if (!out || !*out) throw std::runtime_error("Can't open " + utils::WideToNarrow(temporary));
  *out << text;
  // The stream is finished and checked before the rename, since buffered text can still fail to
  // reach the disk at this point.
  if (!bramble::finish_output_stream(*out)) {
    // The clean-up has its own try so that a failure to erase does not replace the write error
    // thrown below.
    try {
      files.erase(temporary);
    } catch (const std::exception&) {
    }
    throw std::runtime_error("Can't write " + utils::WideToNarrow(temporary));
  }
  files.rename(temporary, name);
}

struct Current {
  bramble::shared_ptr<bramble::catalogue> catalogue;
  std::shared_ptr<bramble::product_release_list> releases;
};

// One distribution run over the products of a session. run() opens the local repository and reads
// its state once; loadCatalogue() then sets the catalogue for a product before distribute()
// handles that product's folders one after another.
class Distributor {
 public:
  // Flag 1 distributes even when the state is unchanged, 2 decodes files that could be kept, 4
  // places files by link and 8 verifies linked files.
  Distributor(Handle& session, int flags) : session_(session), flags_(flags) {}

  QU_Result run() {
    try {
      local_ = bramble::mutable_package_source::locate(L"file",
                                                       utils::NarrowToWide(session_.localRepository()), L"");
      if (!local_)
        throw std::runtime_error("Could not create local repository package source for Distribution.");
      files_ = session_.repositoryFiles(local_);
      repository_ = readVersions(root() / ("catalogue/qulstate." + session_.localName()));
      for (auto& product : session_.products())
        for (auto& distribution : product->distributions()) {
          // Set for all distributions before the first one starts, so those that the run does not
          // get to still show 11 and no old message.
          distribution->status = 11;
          distribution->message.clear();
        }
    } catch (const std::runtime_error&) {
      return 4;
    }
    for (auto& product : session_.products()) {
      try {
        loadCatalogue(*product);
      } catch (const std::runtime_error&) {
        // A catalogue that cannot be loaded ends the whole run, unlike a failure in a single
        // distribution below.
        return 4;
      }
      for (auto& distribution : product->distributions()) {
        try {
          distribute(*product, *distribution);
        } catch (const bramble::user_break_exception&) {
          // A user's break must be caught ahead of the general handler, which would note it as a
          // failure and go on with the next folder.
          distribution->status = 6;
          return 6;
        } catch (const std::exception& error) {
          // The failure stays with this distribution and the run goes on. The final result is 0
          // even then, so callers have to look at each status.
          distribution->status = 4;
          distribution->message = error.what();
        }
      }
    }
    return 0;
  }

 private:
  fs::path root() const { return fs::path(session_.localRepository()); }

  // A product with its own catalogue data replaces the current catalogue. One without it uses what
  // is already set, and the local repository is read only when nothing is.
  void loadCatalogue(const PHandle& product) {
    if (CatalogueData* data = product.catalogueStore()) {
      current_ = {data->catalogue(), data->productReleases()};
    } else if (!current_.catalogue) {
      std::vector<bramble::shared_ptr<bramble::catalogue>> found;
      local_->catalogues(utils::NarrowToWide(session_.localName()), found);
      // Leaves current_ empty, in which case releaseOf() can return only a release that the
      // product itself holds.
      if (found.empty()) return;
      current_.catalogue = found.front();
      current_.releases = std::make_shared<bramble::product_release_list>();
      current_.catalogue->get_all_product_releases(*current_.releases);
    }
  }

  bramble::shared_ptr<bramble::product_release> releaseOf(const PHandle& product) const {
    // The release already attached to the product comes first; the catalogue is searched only
    // without one.
    if (product.productRelease()) return product.productRelease();
    if (!current_.releases) return {};
    if (!product.version().empty())
      return bramble::release_for_version(*current_.releases,
                                          bramble::qddsv2_product_key(product.rigidName(), product.version(),
                                                                      product.baseVersion(), std::string()));
    return bramble::release_for_version(*current_.releases,
                                        bramble::qddsv1_product_key(product.rigidName(), product.version()));
  }

  // The target below the distribution path: a home folder must stay below
  // it, and its existing levels may hold only links the tree walk follows.
  std::optional<std::string> target(const PHandle& product, Distribution& distribution) const {
    std::string directory = distribution.path;
    // Without flag 1 on the distribution the home folder plays no part, and the path is used as it
    // was added.
    if ((distribution.flags & 1) == 0) return directory;
    const auto release = releaseOf(product);
    if (!release) {
      // The empty return makes distribute() stop without touching this status, so it has to be set
      // here.
      distribution.status = 9;
      distribution.message = "Could not find product.";
      if (session_.loggingLevel() >= 2)
        session_.internalLogError(42652, "Could not find product for distribution.");
      return std::nullopt;
    }
    std::string home;
    try {
      if (release->has_attribute("DefaultHomeFolder"))
        home = release->attribute_from_name("DefaultHomeFolder").single_value();
    } catch (const std::exception&) {
      home.clear();  // several values: the path as added
    }
    if (home.empty() || home == ".") return directory;
    const bramble::path base(utils::NarrowToWide(directory));
    // Checked before anything is appended or opened. With the path "/srv/dist" and the home folder
    // "tools" the result is "/srv/dist/tools".
    bramble::check_contained(base, utils::NarrowToWide(home));
    bramble::path below = base;
    below.append(utils::NarrowToWide(home));
    // Called only for its check of the existing levels; the opened directory itself is not used.
    bramble::open_tree_directory(below, false);
    return directory + "/" + home;
  }

  void distribute(PHandle& product, Distribution& distribution) {
    // Product name, version and path are all needed to find the state and the package, so one that
    // is missing ends in status 2 before any file is touched.
    if (product.rigidName().empty() || product.version().empty() || distribution.path.empty()) {
      distribution.status = 2;
      return;
    }
    const StateFileNames names = GetStateFileNames(distribution.path);
    const PackageVersionList previous = readVersions(root() / names.stateFile);
    // want is what the repository now holds for the product, had what the last distribution to
    // this path noted. They point into two different lists, both of which live to the end of this
    // method.
    const PackageVersion* want = findPackageVersion(repository_, session_.remoteName(), product);
    const PackageVersion* had = findPackageVersion(previous, session_.remoteName(), product);
    // The repository has no synchronised version to distribute; the status stays at the 11 that
    // run() set.
    if (want == nullptr || want->packageVersion.major == 0) return;
    // Equal records mean the path is already up to date, and status 13 says so without looking at
    // a single file. Flag 1 skips this shortcut.
    if ((flags_ & 1) == 0 && had != nullptr && *had == *want) {
      distribution.status = 13;
      return;
    }
    FilteredDecoder::Run run;
    run.oldRecords = ReadFileList((root() / names.fileList).string());
    // Erased before decoding starts, and after it was read: if the run fails partway, no list is
    // left that describes files which may have changed. A later run that gets this far then finds
    // no old records and decodes the files again.
    files_->erase(names.fileList);

    const auto directory = target(product, distribution);
    if (!directory) return;
    DistributionProgress advisor(product, distribution);
    unsigned decodeFlags = 0;
    if ((flags_ & 4) != 0) decodeFlags |= bramble::decode_by_link;
    if ((flags_ & 8) != 0) decodeFlags |= bramble::verify_linked;
    // The decoder gets the address of run.checksum and FilteredDecoder reads the value from there,
    // so run is declared before both and outlives them.
    const auto inner = bramble::create_file_decoder_source(
        local_.get(), &advisor, utils::NarrowToWide(session_.localRepository()), decodeFlags, &run.checksum);
    std::wstring normalised = bramble::path(utils::NarrowToWide(*directory)).full_path();
    // The closing slash is what FilteredDecoder relies on to tell whether a target lies below the
    // directory and to cut out the relative path.
    if (normalised.empty() || normalised.back() != L'/') normalised += L'/';
    // Resolved once here as the whole target paths would resolve it; missing
    // (a first run), every test goes by the whole path.
    const platform::UniqueFd directoryFd(
        ::open(utils::WideToNarrow(normalised).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Takes the bare descriptor without owning it; directoryFd is declared earlier and so stays
    // open for as long as this object exists.
    const FilteredDecoder filtered(inner, product, normalised, directoryFd.get(), flags_, run);
    local_->decode_package(utils::NarrowToWide(product.getWarehouseName()),
                           utils::NarrowToWide(product.rigidName()), utils::NarrowToWide(product.version()),
                           utils::NarrowToWide(product.baseVersion()), utils::NarrowToWide(*directory),
                           filtered, nullptr, bramble::filter_list(), bramble::filter_list());
    // Runs only after the whole package was decoded, since decode_package() throwing would skip
    // it; a partial set of new records would make files look vanished.
    const bool deleted = removeVanished(*directory, run.newRecords, distribution.protectedNames);

    std::ostringstream list;
    // Five lines for each record, in the order in which ReadFileList() takes them back. The two
    // must change together.
    for (const auto& [path, record] : run.newRecords)
      list << path << '\n'
           << record.md5 << '\n'
           << record.checksum << '\n'
           << record.size << '\n'
           << record.state << '\n';
    writeWhole(*files_, names.fileList, list.str());
    std::ostringstream state;
    PackageVersion_ListToXML(state, repository_);
    // Written last, because this file is what lets a later run stop early. If writing the list
    // fails, the state file still names the previous version. It holds the whole repository list,
    // from which findPackageVersion() picks the product.
    writeWhole(*files_, names.stateFile, state.str());
    // A run that neither decoded nor deleted a file ends with the same 13 as one that stopped
    // early.
    distribution.status = deleted || run.changed ? 0 : 13;
  }

  Handle& session_;
  int flags_;
  bramble::shared_ptr<bramble::mutable_package_source> local_;
  std::unique_ptr<RepositoryFiles> files_;
  PackageVersionList repository_;
  Current current_;
};

}  // namespace

StateFileNames GetStateFileNames(const std::string& distributionPath) {
  crypto::MD5_generator md5;
  // The path is hashed exactly as given, so "/srv/dist" and "/srv/dist/" lead to different state
  // files.
  md5.add_data(distributionPath.data(), static_cast<std::int32_t>(distributionPath.size()));
  const std::wstring base = L"catalogue/" + md5.digest_as_string();
  return {base + L".dist.txt", base + L".diststate.xml"};
}

FileStatusMap ReadFileList(const std::string& file) {
  FileStatusMap records;
  std::ifstream in(file, std::ios::binary);
  if (!in) return records;
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  // Read as lines are got one by one: a last line without its line feed
  // counts, a line past the end reads as empty, and the reading stops at the
  // first record whose path is past the end.
  std::size_t position = 0;
  const auto next = [&](std::string& line) {
    // Clearing the line matters for a record that is cut short: its missing fields then read as
    // empty.
    if (position >= text.size()) {
      line.clear();
      return false;
    }
    const std::size_t end = std::min(text.find('\n', position), text.size());
    line.assign(text, position, end - position);
    // Without a line feed, end is the text's size and position lands one past it, which the test
    // above still takes as the end.
    position = end + 1;
    return true;
  };
  std::string path;
  while (next(path)) {
    FileStatus record;
    (void)(next(record.md5) && next(record.checksum) && next(record.size) && next(record.state));
    // Without a check value the record is of no use to a later run. A list ending in "a.txt" and
    // one more line gives a record with an md5 but no checksum, so it is dropped, along with an
    // earlier record of the same path.
    if (record.checksum.empty()) {
      records.erase(path);
      continue;
    }
    // The list is written in path order: each record goes at the end.
    records.insert_or_assign(records.end(), path, std::move(record));
  }
  return records;
}

// Each call gets its own Distributor, so neither the catalogue nor the repository state carries
// over from one run to the next.
QU_Result doDistribute(Handle& session, int flags) { return Distributor(session, flags).run(); }

}  // namespace QU
