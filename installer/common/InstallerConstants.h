#pragma once

// Names shared by both wizards, the deployer-side code and the deployer
// itself: notifications, bundle and receipt paths, install phases, telemetry
// keys and the owner and group names of the permission rules. Stored receipts
// and the deployer depend on these values; they never change.

// Installation receipts: "<receipt path>/<product code>/Installer.app".
inline constexpr const char kQMEInstallerReceiptPath[] = "/Library/Application Support/Quarix";
inline constexpr const char kQMEInstallerCacheRootPath[] = "/Library/Caches/com.quarix-installer/tmp";
inline constexpr const char kQMEInstallerReceiptApplicationName[] = "Installer.app";
// Relative to an installer bundle.
inline constexpr const char kQMEStageRunnerPath[] = "Contents/MacOS/tools/StageRunner";
inline constexpr const char kQMEPayloadRootPath[] = "Contents/Install/Root";
inline constexpr const char kQMEDefaultSupportPath[] = "../QuarixSetup Components";

inline constexpr const char kQMEInstallationStatusServiceStartedNotification[] =
    "com.quarix.installer.deployer.started";
inline constexpr const char kQMEInstallationStatusUpdatedNotification[] = "com.quarix.installer.update";
inline constexpr const char kQMEInstallationStatusServiceName[] = "serviceName";
inline constexpr const char kQMEInstallationReceiptServiceStartedNotification[] =
    "com.quarix.installer.receipt.started";

inline constexpr const char kQMEInstallPhaseType[] = "InstallPhaseType";
inline constexpr const char kQMEInstallPhaseLocalPayload[] = "LocalPayload";
inline constexpr const char kQMEInstallPhaseExternalStageRunner[] = "ExternalStageRunner";
inline constexpr const char kQMEInstallPhaseExternalBundlePath[] = "BundlePath";
inline constexpr const char kQMEInstallPhaseExternalProductName[] = "ProductName";

// Errors of the file and user managers: this domain, code 1.
inline constexpr const char kQMEInstallerErrorDomain[] = "com.quarix.installer";
inline constexpr long kQMEInstallerErrorCode = 1;

inline constexpr const char kQMEUserRoot[] = "root";
inline constexpr const char kQMEGroupWheel[] = "wheel";
inline constexpr const char kQMEGroupAdmin[] = "admin";

inline constexpr const char kQMETelemetrySerialNumber[] = "serialNumber";
inline constexpr const char kQMETelemetryOperation[] = "operation";
inline constexpr const char kQMETelemetryName[] = "name";
inline constexpr const char kQMETelemetryProduct[] = "product";
inline constexpr const char kQMETelemetryVersion[] = "version";
inline constexpr const char kQMETelemetryPreviousProduct[] = "previousProduct";
inline constexpr const char kQMETelemetryPreviousVersion[] = "previousVersion";
inline constexpr const char kQMETelemetryPreviousRun[] = "previousRun";
inline constexpr const char kQMETelemetryFixPlan[] = "fixPlan";
inline constexpr const char kQMETelemetryFixPlanEmpty[] = "empty";
inline constexpr const char kQMETelemetryPlan[] = "plan";
inline constexpr const char kQMETelemetryResult[] = "result";
inline constexpr const char kQMETelemetryDuration[] = "duration";
