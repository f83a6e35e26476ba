#pragma once

#include <list>
#include <memory>
#include <string>

#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

struct path_data {
  std::list<std::wstring> nodes;  // may hold empty texts and leading ".."
  std::wstring root;              // empty, or ends with '/'
  std::size_t base_levels = 0;    // nodes of the text the path was made from
};

// A directory path: a root and a list of nodes. Copies share their nodes
// until one of them changes (every file entry of a package holds its
// directory's path).
class path {
 public:
  path();
  explicit path(const std::wstring& text);
  // No moves: a moved-from path would hold nothing; a copy costs a count.
  path(const path&) = default;
  path& operator=(const path&) = default;

  // Adds the nodes of text after the existing ones; a leading ".." of text
  // stays a node and never removes an existing node. Back-slashes are not
  // converted and no root is looked for.
  void append(const std::wstring& text);

  // Root followed by every non-empty node.
  std::wstring full_path() const;
  std::wstring file_path(const std::wstring& name) const;

  // Makes every directory level below the root; throws path_exception naming
  // the first level that could not be made. The levels appended after the
  // path was made are walked as open_tree_directory walks them, so a link
  // there is followed only when it is trusted (link_exception otherwise).
  void create() const;

  // The text the path was made from (its base: an operation's own folder),
  // and the nodes appended since.
  std::wstring base_path() const;
  std::list<std::wstring> tree_nodes() const;
  std::size_t base_levels() const { return data_->base_levels; }

  bool operator==(const path& other) const;

  const std::wstring& root() const { return data_->root; }
  const std::list<std::wstring>& nodes() const { return data_->nodes; }

 private:
  // The data this path alone holds, copied first when shared.
  path_data& own();

  std::shared_ptr<path_data> data_;  // changed only through own()
};

}  // namespace bramble
