#pragma once

#include <list>
#include <string>

#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

struct path_data {
  std::list<std::wstring> nodes;  // may hold empty texts and leading ".."
  std::wstring root;              // empty, or ends with '/'
};

// A directory path: a root and a list of nodes.
class path {
 public:
  path();
  explicit path(const std::wstring& text);

  // Adds the nodes of text after the existing ones; a leading ".." of text
  // stays a node and never removes an existing node. Back-slashes are not
  // converted and no root is looked for.
  void append(const std::wstring& text);

  // Root followed by every non-empty node.
  std::wstring full_path() const;
  std::wstring file_path(const std::wstring& name) const;

  // Makes every directory level below the root; throws path_exception naming
  // the first level that could not be made.
  void create() const;

  bool operator==(const path& other) const;

  const std::wstring& root() const { return data_->root; }
  const std::list<std::wstring>& nodes() const { return data_->nodes; }

 private:
  pimpl_ptr<path_data> data_;
};

}  // namespace bramble
