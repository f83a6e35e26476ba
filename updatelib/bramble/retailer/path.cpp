/*
 * Holds a directory path as a root and a list of nodes, and builds text from them on request. The
 * constructor normalizes the separators, splits off the root and records how many nodes the
 * original text gave; append adds nodes behind that count, which lets the base and the later
 * levels be told apart. Copies share one data block, so a change must first go through own().
 */
#include "updatelib/bramble/retailer/path.h"

#include <algorithm>
#include <iterator>

#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"
#include "updatelib/bramble/retailer/tree_walk.h"

namespace bramble {

namespace {

// Appends one node as extend_path joins them.
void add_node(std::wstring& text, const std::wstring& node) {
  if (!text.empty() && text.back() != L'/') text.push_back(L'/');
  text.append(node);
}

}  // namespace

path::path() : data_(std::make_shared<path_data>()) {}

path::path(const std::wstring& text) {
  auto data = std::make_shared<path_data>();
  auto [root, rest] = bramble_system::split_path(bramble_system::path_name_to_posix(text));
  data->root = std::move(root);
  bramble_system::make_nodes(rest, data->nodes);
  // Counted after "." and ".." are resolved, and with empty nodes included: "/a/./b/" gives a, b
  // and an empty node, so 3.
  data->base_levels = data->nodes.size();
  data_ = std::move(data);
}

path_data& path::own() {
  if (data_.use_count() != 1) data_ = std::make_shared<path_data>(*data_);
  return *data_;
}

std::wstring path::base_path() const {
  std::wstring text = data_->root;
  std::size_t level = 0;
  for (const auto& node : data_->nodes) {
    // Empty nodes use up a level although they add no text, matching how base_levels was counted.
    if (level++ == data_->base_levels) break;
    if (!node.empty()) add_node(text, node);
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
  // Parsed into a separate list because make_nodes lets ".." remove the last node of the list it
  // is given; parsing straight into the path's list would let "../b" climb out of the base.
  bramble_system::make_nodes(text, fresh);
  path_data& data = own();
  data.nodes.splice(data.nodes.end(), fresh);
}

std::wstring path::full_path() const {
  std::size_t length = data_->root.size();
  for (const auto& node : data_->nodes) length += node.size() + 1;
  std::wstring text;
  text.reserve(length);
  text = data_->root;
  for (const auto& node : data_->nodes) {
    if (!node.empty()) add_node(text, node);
  }
  return text;
}

std::wstring path::file_path(const std::wstring& name) const {
  std::wstring text = full_path();
  text.reserve(text.size() + name.size() + 1);
  add_node(text, name);
  return text;
}

void path::create() const { (void)open_tree_directory(*this, true); }

bool path::operator==(const path& other) const {
  // base_levels takes no part: "/x/y" equals "/x" with "y" appended.
  return data_->root == other.data_->root && data_->nodes == other.data_->nodes;
}

}  // namespace bramble
