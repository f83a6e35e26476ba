#pragma once

#include <list>
#include <string>

#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/contents_entry.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

// Produces one file of an install tree from its contents entry.
class decoder {
 public:
  virtual ~decoder() = default;
  virtual void operator()(const contents_entry& entry) const = 0;
};

// Decode flags: 2 makes the target a hard link to the warehouse payload when
// the file system allows it; 1, with 2, still reads and verifies a linked
// payload. Without 2 every entry is streamed and verified.
inline constexpr unsigned decode_by_link = 2;
inline constexpr unsigned verify_linked = 1;

// A file decoder over the source, whose payloads lie in the base path (for
// links), storing each decoded file's keyed check value in the text when one
// is given. Source, advisor and text are borrowed.
shared_ptr<decoder> create_file_decoder_source(const package_source* source, advisor* progress,
                                               const std::wstring& base_path, unsigned flags,
                                               std::string* checksum);

// A digest of a decode list: each entry's payload digest with its lower-cased
// target, in order, leaving out targets whose last component ("/" and what
// follows) is in the skip list.
std::wstring decode_signature(const std::list<contents_entry>& entries,
                              const std::list<std::wstring>& skipped);

}  // namespace bramble
