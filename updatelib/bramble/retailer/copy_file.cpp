#include "updatelib/bramble/retailer/copy_file.h"

#include <array>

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

  const auto failed = [&] {
    return bramble::detailed_exception(
        "File copy failed.",
        bramble::detailed_exception::wdetails_type{
            {"File", name}, {"From", source_->log_name()}, {"To", destination_->log_name()}});
  };
  const crypto::MD5_generator digest;
  std::array<char, 4096> block;
  unsigned long count = 0;
  while (bramble::stream_ok(input)) {
    block_advisor events_of_block(advisor_, count);
    input->read(block.data(), block.size());
    const std::streamsize read = input->gcount();
    if (read > 0) {
      if (verify_) digest.add_data(block.data(), static_cast<std::int32_t>(read));
      // A write the disk refuses must not pass as a whole file.
      if (!output->write(block.data(), read)) throw failed();
    }
    count += static_cast<unsigned long>(read);
  }
  if (!input->eof()) throw failed();
  if (!bramble::finish_output_stream(*output)) throw failed();
  output = bramble::shared_ptr<std::ostream>();

  if (verify_) digest.check(location.MD5_part());
  temporary.rename(name);
  events.set_succeeded();
}
