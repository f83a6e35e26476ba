#include "updatelib/bramble/retailer/path.h"

#include <algorithm>
#include <iterator>

#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"
#include "updatelib/bramble/retailer/tree_walk.h"

namespace bramble {

path::path() = default;

path::path(const std::wstring& text) {
  auto [root, rest] = bramble_system::split_path(bramble_system::path_name_to_posix(text));
  data_->root = std::move(root);
  bramble_system::make_nodes(rest, data_->nodes);
  data_->base_levels = data_->nodes.size();
}

std::wstring path::base_path() const {
  std::wstring text = data_->root;
  std::size_t level = 0;
  for (const auto& node : data_->nodes) {
    if (level++ == data_->base_levels) break;
    if (!node.empty()) text = bramble_system::extend_path(text, node);
  }
  return text;
}

std::list<std::wstring> path::tree_nodes() const {
  auto first = data_->nodes.begin();
  std::advance(first, static_cast<long>(std::min(data_->base_levels, data_->nodes.size())));
  return std::list<std::wstring>(first, data_->nodes.end());
}

void path::append(const std::wstring& text) {
  if (text.empty()) return;
  std::list<std::wstring> fresh;
  bramble_system::make_nodes(text, fresh);
  data_->nodes.splice(data_->nodes.end(), fresh);
}

std::wstring path::full_path() const {
  std::wstring text = data_->root;
  for (const auto& node : data_->nodes) {
    if (!node.empty()) text = bramble_system::extend_path(text, node);
  }
  return text;
}

std::wstring path::file_path(const std::wstring& name) const {
  return bramble_system::extend_path(full_path(), name);
}

void path::create() const { (void)open_tree_directory(*this, true); }

bool path::operator==(const path& other) const {
  return data_->root == other.data_->root && data_->nodes == other.data_->nodes;
}

}  // namespace bramble
