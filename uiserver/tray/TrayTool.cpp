// For scripts that show the tray by hand: posts what the product's other
// parts post to it.
//
//   quarix-tray-tool alert PATH [THREAT]   an on-access detection of PATH
//                                           (THREAT defaults to "EICAR-Test-File")
//
// Prints "posted" once the notification is sent.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/threatreport/OnAccessPopupRecord.h"
#include "uiserver/alerts/AlertRouter.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "alert") {
    std::cerr << "usage: quarix-tray-tool alert PATH [THREAT]\n";
    return 2;
  }
  const std::string threat = argc > 3 ? argv[3] : "EICAR-Test-File";
  const platform::Dictionary record =
      onAccessPopupRecord(argv[2], platform::Dictionary{{"ScanThreat", platform::Value(threat)}}, false);
  if (!platform::DistributedNotificationCenter::shared().post(uiserver::kOnAccessAlertNotification, {},
                                                              platform::Value(record))) {
    std::cerr << "the notification could not be sent\n";
    return 1;
  }
  std::cout << "posted" << std::endl;
  return 0;
}
