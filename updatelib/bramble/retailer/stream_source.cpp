#include "updatelib/bramble/retailer/stream_source.h"

void stream_source::file_list(const std::wstring&, std::list<std::wstring>&) const {}
void stream_source::erase(const std::list<std::wstring>&) const {}
void stream_source::erase(const std::wstring&) const {}
void stream_source::rename(const std::wstring&, const std::wstring&) {}
std::wstring stream_source::name() const { return {}; }
std::wstring stream_source::log_name() const { return name(); }
