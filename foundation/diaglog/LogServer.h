#pragma once

// Finding or becoming the log server, and the output step every line passes.

#include "foundation/diaglog/DiagnosticsContext.h"

namespace diaglog {

// Connects to the log server, or takes the log file's lock and becomes it.
void client_reconnect(DiagnosticsContext& ctx);
// Sends the temporary log's parked lines through the output step and closes it.
void replay_temporary(DiagnosticsContext& ctx);
// Closes a writer connection, handing on an unfinished line first.
void close_writer(DiagnosticsContext& ctx, DiagnosticsWriterConnection& writer);

}  // namespace diaglog
