#pragma once

// Path glob matching for the on-access exclusions and the on-demand scan
// agent's walker. Patterns are path-like: components separated by "/", with
// "*" and "?" inside a component; a leading "/" anchors the pattern at the
// root, a trailing "/" makes it a folder pattern (the folder and everything
// below it), and a "//" anywhere limits a folder pattern to the folder's
// direct children.
//
// Plain functions over byte strings: no allocation, no state between calls,
// safe on any number of threads at once.

// 1 when `path` is covered by `pattern`, else 0 (also for a missing input or
// one longer than 1024 bytes). `isDirectory` non-zero says that the path
// names a folder, which only folder patterns cover.
int match_path(const char* path, const char* pattern, int isDirectory);

// 1 when the name component matches the component pattern ("*" any run of
// characters, shortest first; "?" one character; bytes compared as they
// are), else 0 (also when either is missing).
int match_pattern(const char* pattern, const char* name);
