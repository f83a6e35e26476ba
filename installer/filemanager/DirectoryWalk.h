#pragma once

#include <functional>
#include <string>
#include <vector>

// Walks of a folder tree that descend by descriptor: every folder is opened
// below its parent's descriptor without following a link, and attributes are
// read without following one, so a folder swapped for a link while the walk
// runs is never entered and nothing outside the tree is reported. Entries
// come in name order. Paths are as the file system sees them.
namespace installer {

// (full path, whether it is a folder) -> whether to go on / whether found.
using ItemVisitor = std::function<bool(const std::string& path, bool isDirectory)>;
using FolderFilter = std::function<bool(const std::string& path)>;

// Depth first below root/currentPath. Links are skipped; a folder whose path
// relative to root starts (as plain text) with one of the prefixes is
// reported but not entered. NO as soon as the visitor answers NO.
bool walkDirectoryTree(const std::string& root, const std::string& currentPath,
                       const std::vector<std::string>& excludedPrefixes, const ItemVisitor& visitor);

// Breadth first from the folder, level by level: links and unreadable items
// are skipped; YES as soon as the visitor answers YES; a folder is queued
// when the filter answers YES.
bool breadthFirstSearch(const std::string& start, const FolderFilter& filter, const ItemVisitor& visitor);

}  // namespace installer
