#pragma once

#include <list>
#include <string>
#include <utility>

// Text rules of the library's paths. Every back-slash is a separator once a
// text goes through path_name_to_posix.
namespace bramble_system {

// A copy with every back-slash replaced by '/'.
std::wstring path_name_to_posix(const std::wstring& text);

// a, then '/' when a is non-empty and does not end with '/', then b.
std::wstring extend_path(const std::wstring& a, const std::wstring& b);

// (root, rest): the root is empty, "/", a drive form "x:.../" or a network
// form "//server/share/"; a non-empty root always ends with '/'.
std::pair<std::wstring, std::wstring> split_path(const std::wstring& text);

// Appends the nodes of text to nodes: "." is dropped, ".." removes the last
// node unless the list is empty or ends with "..", every other segment (the
// empty one too) is added.
void make_nodes(const std::wstring& text, std::list<std::wstring>& nodes);

}  // namespace bramble_system
