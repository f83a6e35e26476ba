#include "updatelib/bramble/retailer/copy_file.h"

#include <algorithm>
#include <array>

#include "updatelib/bramble/retailer/download_bounds.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/bramble/retailer/temp_file.h"
#include "updatelib/crypto/MD5_generator.h"

void copy_file::operator()(const bramble::file_to_sync& file) const {
  temp_file temporary(*destination_);
  const std::wstring& name = file.base_name();
  file_advisor events(advisor_, name, file.add_size_to(0));

  const bramble::file_location location(name);
  const bramble::shared_ptr<std::istream> input = source_->read_stream(location);
  if (!bramble::stream_ok(input)) throw bramble::stream_exception(name);
  bramble::shared_ptr<std::ostream> output = temporary.write_stream();

  const bramble::detailed_exception::wdetails_type where{
      {"File", name}, {"From", source_->log_name()}, {"To", destination_->log_name()}};
  const auto failed = [&] { return bramble::detailed_exception("File copy failed.", where); };
  // A document is bounded like any document; a payload may not pass the size
  // its catalogue declared. One byte past the bound is read to tell it.
  const bool document = file.has_extention(L".xml");
  const std::uint64_t bound =
      document ? bramble::download_bounds::current().max_document_bytes : file.add_size_to(0);
  const crypto::MD5_generator digest;
  std::array<char, 4096> block;
  unsigned long count = 0;  // 64 bits here
  try {
    const bramble::buffer_exceptions_passed passed(*input);
    while (bramble::stream_ok(input)) {
      block_advisor events_of_block(advisor_, count);
      const std::uint64_t wanted = std::min<std::uint64_t>(block.size(), bound + 1 - count);
      input->read(block.data(), static_cast<std::streamsize>(wanted));
      const std::streamsize read = input->gcount();
      if (read > 0) {
        if (verify_) digest.add_data(block.data(), static_cast<std::int32_t>(read));
        // A write the disk refuses must not pass as a whole file.
        if (!output->write(block.data(), read)) throw failed();
      }
      count += static_cast<unsigned long>(read);
      if (count > bound) {
        throw bramble::detailed_exception(
            "File copy failed.",
            {{"Bound", document ? bramble::download_bounds::current().document_bound_text()
                                : "more than the declared " + std::to_string(bound) + " bytes"}},
            where);
      }
    }
  } catch (const bramble::exception&) {
    // The library's own (an HTTP fault, a bound, a refusing advisor) keep
    // their kind and text.
    throw;
  } catch (...) {
    // Any other read error is a copy that stopped early.
    throw failed();
  }
  if (!input->eof()) throw failed();
  if (!bramble::finish_output_stream(*output)) throw failed();
  output = bramble::shared_ptr<std::ostream>();

  if (verify_) digest.check(location.MD5_part());
  temporary.rename(name);
  events.set_succeeded();
}
