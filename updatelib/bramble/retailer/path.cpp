#include "updatelib/bramble/retailer/path.h"

#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace bramble {

path::path() = default;

path::path(const std::wstring& text) {
  auto [root, rest] = bramble_system::split_path(bramble_system::path_name_to_posix(text));
  data_->root = std::move(root);
  bramble_system::make_nodes(rest, data_->nodes);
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

void path::create() const {
  // The common case, a directory already made, costs one look-up instead of
  // one per level.
  if (bramble_system::directory_exists(full_path())) return;
  std::wstring current = data_->root;
  for (const auto& node : data_->nodes) {
    current = bramble_system::extend_path(current, node);
    // An empty relative path names the working directory, which exists.
    if (current.empty()) continue;
    if (!bramble_system::make_directory(current)) throw path_exception(current);
  }
}

bool path::operator==(const path& other) const {
  return data_->root == other.data_->root && data_->nodes == other.data_->nodes;
}

}  // namespace bramble
