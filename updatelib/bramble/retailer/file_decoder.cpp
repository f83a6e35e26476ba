/*
 * Decodes one catalogue entry into an installed file, by hard link or by copying the payload
 * through a sink, and checks the payload's MD5 against the start of its CDN name. The call
 * operator tries link() first when the flags ask for it, and a false result sends the entry down
 * the streamed route. Streamed output is finalised only after the digest matches; until then a
 * monitor object stands ready to drop it. Separately, decode_signature() reduces a whole list of
 * entries to one digest that does not depend on their order.
 */
#include "updatelib/bramble/retailer/file_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <set>

#include <boost/filesystem.hpp>

#include "updatelib/Checksums/qpmaa.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/tree_walk.h"
#include "updatelib/crypto/MD5_generator.h"
#include "updatelib/crypto/hash_exception.h"

namespace fs = boost::filesystem;

namespace {

// Holds the sink's entry open: drops it unless the decode finalised it.
class decode_sink_source_monitor {
 public:
  // Both pointers are borrowed, so the sink and the entry must outlive the monitor.
  decode_sink_source_monitor(decode_sink_source* sink, const bramble::contents_entry* entry)
      : sink_(sink), entry_(entry) {}
  // This may run while another exception unwinds, where a second one escaping would end the
  // program.
  ~decode_sink_source_monitor() {
    if (finalised) return;
    try {
      sink_->drop_stream(*entry_);
    } catch (...) {
      // the decode's own failure is the one that leaves
    }
  }
  // A copy would drop the same entry a second time.
  decode_sink_source_monitor(const decode_sink_source_monitor&) = delete;
  decode_sink_source_monitor& operator=(const decode_sink_source_monitor&) = delete;

  // Set after finalise_stream() has returned, so a finalise that throws still leads to a drop.
  bool finalised = false;

 private:
  decode_sink_source* sink_;
  const bramble::contents_entry* entry_;
};

// The size text read as atoi does (leading digits, none give 0), without
// atoi's undefined result out of range, widened with its sign.
unsigned long size_of(const bramble::contents_entry& entry) {
  // strtol stops at the long limits on overflow, so the clamps below see a defined value: "12abc"
  // gives 12, and "5000000000" gives 2147483647.
  long value = std::strtol(utils::WideToNarrow(entry.size).c_str(), nullptr, 10);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  // A negative size wraps: "-1" becomes the largest unsigned long.
  return static_cast<unsigned long>(value);
}

}  // namespace

// The sink is borrowed and must outlive the decoder; own_sink_ stays empty.
file_decoder::file_decoder(const bramble::package_source* source, bramble::advisor* progress,
                           decode_sink_source& sink, const std::wstring& base_path)
    : source_(source),
      advisor_(progress),
      sink_(&sink),
      base_path_(base_path),
      flags_(3),
      checksum_(nullptr) {}

file_decoder::file_decoder(const bramble::package_source* source, bramble::advisor* progress,
                           const std::wstring& base_path)
    : file_decoder(source, progress, base_path, 3, nullptr) {}

file_decoder::file_decoder(const bramble::package_source* source, bramble::advisor* progress,
                           const std::wstring& base_path, unsigned flags, std::string* checksum)
    : source_(source),
      advisor_(progress),
      sink_(nullptr),
      base_path_(base_path),
      own_sink_(std::make_shared<file_decode_sink_source>()),
      flags_(flags),
      checksum_(checksum) {
  // sink_ is declared before own_sink_ and so initialised first, which is why it can be pointed at
  // the new sink only here.
  sink_ = own_sink_.get();
}

// Returns false only when the hard link itself cannot be made. A missing folder, a payload name
// outside the warehouse or a target that will not go away throws instead, and the entry is not
// streamed.
bool file_decoder::link(const bramble::contents_entry& entry) const {
  // The link is made in the target's folder as walked (and made), never
  // through a link planted on the way.
  const bramble::pinned_entry target = bramble::open_tree_entry(entry.decode_directory, entry.file_name, true);
  if (!target.folder) throw bramble::path_exception(entry.decode_directory.full_path());
  // The payload's name comes from a catalogue: it must name a file inside
  // the warehouse, as the streamed read would insist.
  const std::wstring payload = entry.cdn_name + L".dat";
  // Checked before the old target is touched, so a refused name leaves the installed file in
  // place.
  bramble::check_contained_entry(bramble::path(base_path_), payload);
  const fs::path from = utils::WideToNarrow(base_path_) + "/" + utils::WideToNarrow(payload);
  const fs::path to = utils::WideToNarrow(target.path);

  // Five failed removals wait 1, 2, 4, 8 and 16 seconds, 31 in all, before the method gives up.
  unsigned int pause = 1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (fs::status(to).type() == fs::file_not_found) break;
    boost::system::error_code error;
    fs::remove(to, error);
    if (!error) break;
    ::sleep(pause);
    pause *= 2;
  }
  if (fs::status(to).type() != fs::file_not_found) {
    throw bramble::detailed_exception("Could not remove target for decode by hard link.",
                                      bramble::detailed_exception::details_type{{"File", to.string()}});
  }
  boost::system::error_code error;
  fs::create_hard_link(from, to, error);
  // The old target is already gone here; the caller then streams the entry to create it anew.
  if (error) return false;
  // A hard link shares its times with the payload, so the warehouse file takes on this date too.
  bramble_system::set_file_time(target.path, entry.date);
  return true;
}

void file_decoder::operator()(const bramble::contents_entry& entry) const {
  const std::wstring target = entry.path_to_decode_to();
  const file_guard guard(advisor_, target, size_of(entry));

  const bool linked = (flags_ & bramble::decode_by_link) != 0 && link(entry);
  // The payload is not read on this path, so a caller's check value is left unwritten.
  if (linked && (flags_ & bramble::verify_linked) == 0) return;

  const bramble::file_location location(entry.cdn_name + L".dat");
  bramble::shared_ptr<std::istream> input = source_->read_stream(location);
  std::unique_ptr<decode_sink_source_monitor> monitor;
  std::ostream* output = nullptr;
  if (!linked) {
    // Set up before the stream is grabbed, so a grab that throws is followed by a drop as well.
    monitor = std::make_unique<decode_sink_source_monitor>(sink_, &entry);
    output = sink_->grab_stream(entry);
  }

  const crypto::MD5_generator digest;
  qpmaa_state check;
  if (checksum_ != nullptr) qpmaa_init(check, qpmaa_library_key);
  std::array<char, 4096> block;
  // A payload that cannot be read reads as empty, and fails its digest.
  while (bramble::stream_ok(input)) {
    input->read(block.data(), block.size());
    // The last read is usually short: 5000 bytes arrive as 4096 and then 904, and only gcount()
    // tells how much of the block is valid.
    const std::streamsize read = input->gcount();
    if (read <= 0) continue;
    digest.add_data(block.data(), static_cast<std::int32_t>(read));
    if (checksum_ != nullptr) qpmaa_buffer(check, block.data(), static_cast<std::size_t>(read));
    // For a linked entry the output is null and the loop only computes the digests.
    if (output != nullptr) output->write(block.data(), read);
  }
  // Written before the digest is compared, so it is set for a failing payload too.
  if (checksum_ != nullptr) *checksum_ = std::to_string(qpmaa_finalise32(check));

  if (entry.cdn_name.size() < 32 || digest.digest_as_string() != entry.cdn_name.substr(0, 32)) {
    // The payload is closed before the source is told, since marking it bad may erase the file.
    input = bramble::shared_ptr<std::istream>();
    monitor.reset();  // a streamed entry drops only its temporary file
    source_->mark_bad_file(location);
    if (linked) {
      try {
        bramble_system::delete_file(target);
      } catch (const std::exception&) {
      }
    }
    throw crypto::hash_exception(entry.cdn_name + L" -> " + entry.file_name);
  }
  if (!linked) {
    sink_->finalise_stream(entry);
    monitor->finalised = true;
  }
}

filtering_file_decoder::filtering_file_decoder(const std::wstring& target_path,
                                               const bramble::package_source* source,
                                               bramble::advisor* progress, decode_sink_source& sink,
                                               const std::wstring& base_path)
    : file_decoder(source, progress, sink, base_path), target_path_(target_path) {}

void filtering_file_decoder::operator()(const bramble::contents_entry& entry) const {
  // The comparison is exact, including case; other entries return without touching the sink or the
  // advisor.
  if (entry.path_to_decode_to() == target_path_) file_decoder::operator()(entry);
}

namespace bramble {

shared_ptr<decoder> create_file_decoder_source(const package_source* source, advisor* progress,
                                               const std::wstring& base_path, unsigned flags,
                                               std::string* checksum) {
  return shared_ptr<decoder>(new file_decoder(source, progress, base_path, flags, checksum));
}

std::wstring decode_signature(const std::list<contents_entry>& entries,
                              const std::list<std::wstring>& skipped) {
  // The set sorts the pairs and merges duplicates, so the order of the entries does not affect the
  // result.
  std::set<std::pair<std::wstring, std::wstring>> pairs;
  for (const auto& entry : entries) {
    const std::wstring& name = entry.cdn_name;
    // Takes the 32 characters that end four before the end, which skips any prefix: a 40-character
    // name is read from index 4. Shorter names give their first 32 characters.
    const std::wstring key = name.size() >= 36 ? name.substr(name.size() - 36, 32) : name.substr(0, 32);
    std::wstring value = entry.path_to_decode_to();
    for (auto& c : value) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    pairs.emplace(key, value);
  }
  const crypto::MD5_generator digest;
  const auto add = [&](const std::wstring& text) {
    for (const wchar_t c : text) {
      const auto code = static_cast<std::uint32_t>(c);
      // Four bytes, lowest first, whatever the machine's byte order: L'a' becomes 61 00 00 00.
      const char bytes[4] = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                             static_cast<char>((code >> 16) & 0xFF), static_cast<char>((code >> 24) & 0xFF)};
      digest.add_data(bytes, 4);
    }
  };
  for (const auto& [key, value] : pairs) {
    const auto slash = value.rfind(L'/');
    // The slash is kept and the path is already lower-case, so a skipped name must look like
    // "/readme.txt" to match "/opt/App/ReadMe.txt".
    const std::wstring last = slash == std::wstring::npos ? value : value.substr(slash);
    if (std::find(skipped.begin(), skipped.end(), last) != skipped.end()) continue;
    add(key);
    add(value);
  }
  return digest.digest_as_string();
}

}  // namespace bramble
