#pragma once

// Finding or becoming the log server, and the output step every line passes.

#include <sys/types.h>

#include <string>

#include "foundation/diaglog/DiagnosticsContext.h"

namespace diaglog {

// Connects to the log server, or takes the log file's lock and becomes it.
void client_reconnect(DiagnosticsContext& ctx);
// Sends the temporary log's parked lines through the output step and closes it.
void replay_temporary(DiagnosticsContext& ctx);
// Makes the folder that holds `path` when it is missing. When it cannot, this
// process can neither keep the log nor park lines there: the first such
// failure is said in the system log and syncs report failure until the
// process finds its place again.
bool prepare_folder_of(DiagnosticsContext& ctx, const std::string& path, mode_t mode);
// Closes a writer connection, handing on an unfinished line first.
void close_writer(DiagnosticsContext& ctx, DiagnosticsWriterConnection& writer);

}  // namespace diaglog
