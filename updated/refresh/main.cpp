// QuarixRefresh, the update daemon: serves the update status and commands on
// its two sockets and runs update jobs on its worker thread.

#include "updated/daemon/RefreshMain.h"

int main() { return refresh::runRefreshDaemon({}); }
