#pragma once

#include <string>

#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/xmlcpp/XML_handler.h"

// Reads a CDN-named document through the source, parsing and hashing it in
// one pass. Throws bramble::stream_exception when it cannot be opened,
// XML_exception when it is not well formed (the file is not marked bad), and,
// when its digest differs from the first 32 characters of its base name, tells
// the source's mark_bad_file and throws crypto::hash_exception with the name.
// The handler has seen the whole document by then: what it collected may be
// kept only when this returns normally.
void read_and_parse_cdn_file(const std::wstring& name, XML_handler& handler,
                             const bramble::package_source& source);

// read_and_parse_cdn_file of the name followed by ".xml".
void read_and_parse_md5(const std::wstring& name, XML_handler& handler,
                        const bramble::package_source& source);
