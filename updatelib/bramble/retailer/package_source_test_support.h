/*
 * Supplies input streams that break part-way, an advisor and a hook that log their calls, two
 * local package sources without a catalogue layer, and a stream source held in memory. A package
 * source here reads through the stream_source it was built on, so a test can combine the pieces
 * and read the public logs afterwards. The writable source adds the second base and a count of
 * live objects, with which a test can check ownership.
 */
#pragma once

// Test doubles shared by the tests of the package sources.

#include <ios>
#include <map>
#include <optional>
#include <sstream>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/local_package_source.h"

namespace brambletest {

// Delivers its text, then breaks off with a read error, as a file does when
// the disk fails part-way.
class breaking_buffer : public std::streambuf {
 public:
  // The get area covers exactly the text, so its characters are read straight from memory and
  // underflow is reached at the first read past them. The pointers lead into text_, which must
  // therefore not change afterwards.
  explicit breaking_buffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Returning end-of-file here would look like a complete but shorter file. The read functions of
  // std::istream catch the exception and set badbit, so their caller sees an error; code that
  // reads the buffer directly gets the exception itself.
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string text_;
};

class breaking_stream : public std::istream {
 public:
  // The istream base is built before the member buffer_, so it starts without a buffer and gets it
  // in the body. Calling rdbuf also clears the badbit that the null buffer had set; without that
  // the first read would fail before delivering any text.
  explicit breaking_stream(std::string text) : std::istream(nullptr), buffer_(std::move(text)) {
    rdbuf(&buffer_);
  }

 private:
  breaking_buffer buffer_;
};

// An open function for file_stream_source: every file reads "partial" and then breaks.
inline bramble::shared_ptr<std::istream> open_breaking_stream(const std::wstring&) {
  // The name is ignored, so opening succeeds whether or not such a file exists.
  return bramble::shared_ptr<std::istream>(new breaking_stream("partial"));
}

// Writes every event as one line; refuses what it is told to refuse:
// everything of a kind, or the n-th block (counting from 1).
class recording_advisor : public bramble::advisor {
 public:
  // The line is written before the answer is given, here and in start_file and start_block, so a
  // refused step still appears in the log.
  bool started(unsigned long total) override {
    events.push_back("started " + std::to_string(total));
    return !refuse_download;
  }
  // A null error stands for success and is logged as "finished ok".
  void finished(const std::exception* error) override {
    events.push_back(std::string("finished ") + (error ? error->what() : "ok"));
  }
  bool start_file(const std::wstring& name, unsigned long size) override {
    events.push_back("start_file " + utils::WideToNarrow(name) + " " + std::to_string(size));
    return !refuse_files;
  }
  void end_file(const std::wstring& name, bool ok) override {
    events.push_back("end_file " + utils::WideToNarrow(name) + (ok ? " ok" : " failed"));
    // Thrown after the line is logged, so a test can still see that the call arrived.
    if (throw_on_close) throw std::runtime_error("advisor failed");
  }
  bool start_block(unsigned long position) override {
    events.push_back("start_block " + std::to_string(position));
    // The count goes on from file to file and is not reset: with refuse_block at 3 and two blocks
    // in each file, the first block of the second file is refused. Since the first block makes the
    // count 1, a refuse_block of 0 matches none. While refuse_blocks is set the count stands
    // still.
    return !refuse_blocks && ++blocks != refuse_block;
  }
  void end_block(unsigned long position) override { events.push_back("end_block " + std::to_string(position)); }

  std::vector<std::string> events;
  bool refuse_download = false, refuse_files = false, refuse_blocks = false, throw_on_close = false;
  int refuse_block = 0;  // 0: none
  int blocks = 0;
};

// Records every call of a stream-open hook as "before <type> <url>" or
// "after <type> <url>".
class recording_hook : public bramble::stream_open_hook {
 public:
  void before(const std::wstring& type, const std::wstring& url) override {
    calls.push_back(L"before " + type + L" " + url);
  }
  void after(const std::wstring& type, const std::wstring& url) override {
    calls.push_back(L"after " + type + L" " + url);
  }
  // Assumes that each open logs a before and an after. A before still waiting for its after is
  // rounded away, so 3 calls count as 1 open.
  std::size_t opens() const { return calls.size() / 2; }
  std::vector<std::wstring> calls;
};

// A local package source without the catalogue layer: its catalogue and
// decode operations refuse, and it remembers what mark_bad_file was told.
class plain_local_source : public local_package_source {
 public:
  using local_package_source::local_package_source;

  // The operations from here down to catalogue refuse; what is not overridden, such as reading
  // streams, keeps the behaviour inherited from local_package_source.
  bramble::package_version latest_version(const std::wstring&, const std::wstring&) const override {
    refuse();
  }
  bramble::package_version latest_version(const std::wstring&, const std::wstring&, int) const override {
    refuse();
  }
  void decode_package(const bramble::catalogue&, const std::wstring&, int, const std::wstring&,
                      const bramble::decoder&, const bramble::filter_list&,
                      const bramble::filter_list&) const override {
    refuse();
  }
  void decode_package(const std::wstring&, const std::wstring&, int, const std::wstring&, bramble::advisor*,
                      const bramble::filter_list&, const bramble::filter_list&) const override {
    refuse();
  }
  void decode_package(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                      const std::wstring&, const bramble::decoder&, bramble::advisor*,
                      const bramble::filter_list&, const bramble::filter_list&) const override {
    refuse();
  }
  void decode_package(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                      const std::wstring&, bramble::advisor*, const bramble::filter_list&,
                      const bramble::filter_list&) const override {
    refuse();
  }
  void decode_single_file(const std::wstring&, const std::wstring&, const std::wstring&, int,
                          const std::wstring&, bramble::advisor*, const bramble::filter_list&,
                          const bramble::filter_list&) const override {
    refuse();
  }
  void decode_single_file_to_stream(const std::wstring&, std::ostream&, const std::wstring&,
                                    const std::wstring&, int, const std::wstring&, bramble::advisor*,
                                    const bramble::filter_list&, const bramble::filter_list&) const override {
    refuse();
  }
  bramble::shared_ptr<bramble::catalogue> catalogue(std::wstring) const override { refuse(); }

  // Notes the location and then leaves the result to the base, so recording does not change what
  // the caller sees.
  bool mark_bad_file(const bramble::file_location& location) const override {
    marked_bad.push_back(location.location());
    return local_package_source::mark_bad_file(location);
  }

  // Mutable because mark_bad_file is const. Entries keep the order of the calls, and repeats are
  // kept too.
  mutable std::vector<std::wstring> marked_bad;

 private:
  // Declared as not returning so that overrides with a result can end in this call without a
  // return statement. The std::logic_error tells a test that it has reached an operation meant to
  // stay unused.
  [[noreturn]] static void refuse() { throw std::logic_error("no catalogue layer in this test"); }
};

// A writable source shaped like the warehouse: a local package source and a
// mutable package source at once, so it holds two package source bases. The
// operations of the writable base forward to the local one; the writable
// operations themselves do nothing. Counts the live objects.
class writable_local_source : public plain_local_source, public bramble::mutable_package_source {
 public:
  // The count rises after both bases are built, so if one of them throws it stays unchanged,
  // matching the destructor that then does not run.
  explicit writable_local_source(const bramble::shared_ptr<stream_source>& source)
      : plain_local_source(source) {
    ++alive;
  }
  // Deletion through a pointer to the writable base also arrives here, which checks for a count of
  // 0 depend on.
  ~writable_local_source() override { --alive; }
  // One plain int for the whole process: it is exact while sources are made and destroyed in a
  // single thread, and a source left over from an earlier test would still be counted.
  static inline int alive = 0;

  // The writable base has a package_source part of its own, separate from the one behind
  // local_package_source, so calls made through it would not find the local implementation by
  // themselves. One override here serves both bases, and the qualified name keeps the call from
  // coming back to this function.
  std::wstring name() const override { return plain_local_source::name(); }
  std::wstring log_name() const override { return plain_local_source::log_name(); }
  // Ends in the std::logic_error of plain_local_source, as do the decode operations and catalogue
  // below.
  bramble::package_version latest_version(const std::wstring& c, const std::wstring& p) const override {
    return plain_local_source::latest_version(c, p);
  }
  bramble::package_version latest_version(const std::wstring& c, const std::wstring& p,
                                          int v) const override {
    return plain_local_source::latest_version(c, p, v);
  }
  void synchronise_upstream(const std::wstring& t, unsigned int v,
                            bramble::upstream_sync_advisor* a) const override {
    plain_local_source::synchronise_upstream(t, v, a);
  }
  void decode_package(const bramble::catalogue& c, const std::wstring& p, int v, const std::wstring& t,
                      const bramble::decoder& d, const bramble::filter_list& e,
                      const bramble::filter_list& i) const override {
    plain_local_source::decode_package(c, p, v, t, d, e, i);
  }
  void decode_package(const std::wstring& c, const std::wstring& p, int v, const std::wstring& t,
                      bramble::advisor* a, const bramble::filter_list& e,
                      const bramble::filter_list& i) const override {
    plain_local_source::decode_package(c, p, v, t, a, e, i);
  }
  void decode_package(const std::wstring& c, const std::wstring& r, const std::wstring& v,
                      const std::wstring& b, const std::wstring& t, const bramble::decoder& d,
                      bramble::advisor* a, const bramble::filter_list& e,
                      const bramble::filter_list& i) const override {
    plain_local_source::decode_package(c, r, v, b, t, d, a, e, i);
  }
  void decode_package(const std::wstring& c, const std::wstring& r, const std::wstring& v,
                      const std::wstring& b, const std::wstring& t, bramble::advisor* a,
                      const bramble::filter_list& e, const bramble::filter_list& i) const override {
    plain_local_source::decode_package(c, r, v, b, t, a, e, i);
  }
  void decode_single_file(const std::wstring& f, const std::wstring& c, const std::wstring& p, int v,
                          const std::wstring& t, bramble::advisor* a, const bramble::filter_list& e,
                          const bramble::filter_list& i) const override {
    plain_local_source::decode_single_file(f, c, p, v, t, a, e, i);
  }
  void decode_single_file_to_stream(const std::wstring& f, std::ostream& o, const std::wstring& c,
                                    const std::wstring& p, int v, const std::wstring& t, bramble::advisor* a,
                                    const bramble::filter_list& e,
                                    const bramble::filter_list& i) const override {
    plain_local_source::decode_single_file_to_stream(f, o, c, p, v, t, a, e, i);
  }
  bramble::shared_ptr<bramble::catalogue> catalogue(std::wstring c) const override {
    return plain_local_source::catalogue(std::move(c));
  }
  // Unlike catalogue, this one is not refused by plain_local_source, so the call reaches the
  // inherited version.
  void catalogues(std::wstring c, std::vector<bramble::shared_ptr<bramble::catalogue>>& out) const override {
    plain_local_source::catalogues(std::move(c), out);
  }
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& l) const override {
    return plain_local_source::read_stream(l);
  }
  std::wstring MD5(const bramble::file_location& l) const override { return plain_local_source::MD5(l); }
  // Passes through plain_local_source, so a file reported through the writable base is noted in
  // marked_bad as well.
  bool mark_bad_file(const bramble::file_location& l) const override {
    return plain_local_source::mark_bad_file(l);
  }
  void refresh() override { plain_local_source::refresh(); }
  void set_stream_open_hook(bramble::stream_open_hook* h) override {
    plain_local_source::set_stream_open_hook(h);
  }
  void provide_source_specific_data(const bramble::source_specific_data* d) override {
    plain_local_source::provide_source_specific_data(d);
  }
  std::string get_customer_specific_data() const override {
    return plain_local_source::get_customer_specific_data();
  }
  bool is_customer_specific_data_signed() const override {
    return plain_local_source::is_customer_specific_data_signed();
  }
  void setAdvisor(bramble::advisor* a) override { plain_local_source::setAdvisor(a); }

  // Leaves the list as the caller filled it: nothing is struck off as already present.
  void remove_existing(std::list<bramble::file_to_sync>&, const bramble::folder_list&) const override {}
  // Writing, naming, existence checks, listing and erasing go to the stream source and have
  // whatever effect it gives them, whereas copying, purging and renaming do nothing.
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& n) const override {
    return get_stream_source()->write_stream(n);
  }
  void copy_package_from(const bramble::catalogue&, const std::wstring&, int, const bramble::package_source&,
                         bramble::advisor*, const bramble::filter_list&, const bramble::filter_list&,
                         std::list<bramble::file_to_sync>*, bramble::advisor*) const override {}
  void copy_package_metadata_from(const bramble::catalogue&, const std::wstring&, int,
                                  const bramble::package_source&, const bramble::filter_list&,
                                  const bramble::filter_list&) const override {}
  std::uint64_t download_size(const bramble::catalogue&, const std::wstring&, int,
                              const bramble::filter_list&, const bramble::filter_list&) const override {
    // Agrees with copy_package_from, which transfers nothing.
    return 0;
  }
  void copy_catalogue(const bramble::catalogue&) const override {}
  std::wstring file_name(const std::wstring& n) const override { return get_stream_source()->file_name(n); }
  bool exists(const std::wstring& n, const bramble::folder_list& f) const override {
    return get_stream_source()->exists(n, f);
  }
  void purge(bramble::shared_ptr<bramble::catalogue>&, bramble::advisor*) const override {}
  void file_list(const std::wstring& f, std::list<std::wstring>& out) const override {
    get_stream_source()->file_list(f, out);
  }
  void erase(const std::list<std::wstring>& n) const override { get_stream_source()->erase(n); }
  void erase(const std::wstring& n) const override { get_stream_source()->erase(n); }
  // Not passed on, unlike erase: the file keeps its old name and the caller gets no error.
  void rename(const std::wstring&, const std::wstring&) const override {}
};

// Serves the names it holds (and, with a fallback text, every other name)
// from memory, without looking at them: what a careless server would hand
// out for whatever a catalogue names.
class memory_stream_source : public stream_source {
 public:
  // Searched by the exact text of location(), so letter case and separators must match the key.
  std::map<std::wstring, std::string> files;
  // Unset at first. An empty string counts as set and is served as an empty file for unknown
  // names.
  std::optional<std::string> fallback;

  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override {
    const auto found = files.find(location.location());
    // A missing name is answered with an empty pointer, not an exception. With a fallback set,
    // found may still be the end iterator, so the next statement tests it again before using it.
    if (found == files.end() && !fallback) return bramble::shared_ptr<std::istream>();
    // Each call copies the text into a new stream, so repeated reads start at the beginning and
    // later changes to files do not reach a stream already handed out.
    return bramble::shared_ptr<std::istream>(
        new std::istringstream(found == files.end() ? *fallback : found->second));
  }
  // The pointer is empty, so a caller must test it before writing.
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring&) const override { return {}; }
  std::wstring file_name(const std::wstring&) const override { return {}; }
  // False even for names held in files; it says nothing about what read_stream would deliver.
  bool exists(const std::wstring&, const bramble::folder_list&) const override { return false; }
  std::wstring MD5(const bramble::file_location&) const override { return {}; }
  std::wstring root() const override { return {}; }
  // The hook is dropped, so reading from memory leaves no calls in a recording_hook.
  void set_stream_open_hook(bramble::stream_open_hook*) override {}
  void provide_source_specific_data(const bramble::source_specific_data*) override {}
};

}  // namespace brambletest
