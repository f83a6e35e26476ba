/*
 * Keeps every manifest key in a single macro list and expands that list into one string constant
 * per entry. A user of the list passes its own two-argument macro as X, so the constants here and
 * the name and value table in the test come from the same rows and cannot drift apart. The first
 * two entries are a folder path and a file name, used to find the property lists rather than to
 * look inside them. The constants sit in the global namespace, outside namespace installer.
 */
#pragma once

// The keys of the deployer's manifests (the index "Index.plist" in the
// manifest folder of an installer bundle, and the per-component manifests).
// Stored manifests and receipts depend on these values; they never change.
// Each value is its name without the prefix kQMEManifest, kManifestIndex or
// kManifest, except for nine whose stored value was chosen otherwise.

// X(name, value), in the deployer's order.
#define QME_INSTALLER_MANIFEST_KEYS(X) \
  X(kQMEManifestDirectoryPath, "Contents/Install/Manifests") \
  X(kQMEManifestIndexName, "Index.plist") \
  X(kManifestIndexListOfComponents, "ListOfComponents") \
  X(kManifestIndexCustomBundlesPath, "CustomBundlesPath") \
  X(kManifestIndexListOfCustomBundles, "ListOfCustomBundles") \
  X(kManifestComponentBundleSourcePath, "ComponentBundleSourcePath") \
  X(kManifestIndexDictionaryOfProducts, "Products") \
  X(kManifestIndexListOfPhases, "ListOfInstallPhases") \
  X(kManifestIndexPayloadSize, "PayloadSize") \
  X(kManifestIndexCrossGrades, "CrossGrades") \
  X(kManifestIndexProductDetectionArray, "ProductDetectionList") \
  X(kManifestIndexProductDetectionPaths, "ProductDetectionPaths") \
  X(kManifestIndexProductRemovals, "ProductRemovals") \
  X(kManifestIndexProductCleanup, "ProductCleanup") \
  X(kManifestIndexProductPrepare, "ProductPrepare") \
  X(kManifestIndexTreatAsUpdate, "TreatAsUpdate") \
  X(kManifestIndexAllowCrossGrades, "AllowCrossGrades") \
  X(kManifestIndexProductName, "ProductName") \
  X(kManifestIndexPayloadVersion, "PayloadVersion") \
  X(kManifestIndexInstallerVersion, "InstallerVersion") \
  X(kManifestIndexProtocolVersion, "ProtocolVersion") \
  X(kManifestIndexReceiptSize, "ReceiptSize") \
  X(kManifestIndexSuppressReceipt, "SuppressReceipt") \
  X(kManifestListOfFiles, "ListOfFiles") \
  X(kManifestListOfPermissions, "ListOfPermissions") \
  X(kManifestListOfArchiveFiles, "ListOfArchiveFiles") \
  X(kManifestListOfModifiableFiles, "ListOfModifiableFiles") \
  X(kManifestExternalSourcePath, "ExternalSourcePath") \
  X(kManifestExternalItemRequired, "ExternalItemRequired") \
  X(kManifestCheckForExternalFileChanges, "CheckForExternalFileChanges") \
  X(kManifestComponentName, "ComponentName") \
  X(kManifestComponentSize, "ComponentSize") \
  X(kManifestComponentVersion, "ComponentVersion") \
  X(kManifestListOfExecutables, "ListOfExecutables") \
  X(kManifestRunOnce, "RunOnce") \
  X(kManifestRebuildKextCache, "RebuildKextCache") \
  X(kManifestIsModifiableFile, "IsModifiableFile") \
  X(kManifestIsWildcardPath, "IsWildcardPath") \
  X(kManifestDetectionPaths, "DetectionPaths") \
  X(kManifestExternalManifestType, "ExternalManifestType") \
  X(kManifestExternalManifestCertificatePath, "CertificatePath") \
  X(kManifestOverride, "Override") \
  X(kManifestComponentsToOverride, "ComponentsToOverride") \
  X(kManifestListOfArguments, "ListOfArguments") \
  X(kManifestListOfCompletedComponents, "ListOfCompletedComponents") \
  X(kManifestListOfLaunchDaemons, "ListOfLaunchDaemons") \
  X(kManifestListOfManagedDaemons, "ListOfManagedDaemons") \
  X(kManifestListOfLaunchAgents, "ListOfLaunchAgents") \
  X(kManifestListOfUsers, "ListOfUsers") \
  X(kManifestListOfGroups, "ListOfGroups") \
  X(kManifestListOfSystemKeychainPasswords, "ListOfSystemKeychainPasswords") \
  X(kManifestFilePath, "Path") \
  X(kManifestIsDirectory, "IsDirectory") \
  X(kManifestRemoveOnly, "RemoveOnly") \
  X(kManifestRemoveDirectoryAndContents, "RemoveDirectoryAndContents") \
  X(kManifestIsApplication, "IsApplication") \
  X(kManifestFileTypeExecutable, "FileTypeExecutable") \
  X(kManifestIsExecutable, "IsMach-OExecutable") \
  X(kManifestExecuteOnInstall, "ExecuteOnInstall") \
  X(kManifestBundleIdentifier, "BundleIdentifier") \
  X(kManifestIsSymbolicLink, "IsSymbolicLink") \
  X(kManifestSymbolicLinkTarget, "SymbolicLinkTarget") \
  X(kManifestArchiveName, "ArchiveName") \
  X(kManifestSHAChecksum, "SHAChecksum") \
  X(kManifestFileSize, "FileSize") \
  X(kManifestPlatformVersion, "platformVersion") \
  X(kManifestName, "Name") \
  X(kManifestGroupName, "GroupName") \
  X(kManifestFileMode, "FileMode") \
  X(kManifestIndexProductCode, "ProductCode") \
  X(kManifestListOfCreatedDirectories, "ListOfCreatedDirectories")

// Turns one row into a definition: X(kManifestRunOnce, "RunOnce") becomes an array of 8 chars,
// seven letters and the terminating zero. Being an array, it converts to const char* wherever a
// key is expected, but sizeof gives the length with the zero included. The inline keyword lets
// many source files include this header and still share one definition of each key.
#define QME_INSTALLER_MANIFEST_KEY(name, value) inline constexpr const char name[] = value;
// Repeating a name in the list fails to compile here as a redefinition, but repeating a value
// compiles and is caught only by the test that counts distinct values. A new row needs a trailing
// backslash unless it is the last one, or the list ends early. The helper macro is dropped right
// after use so that its name stays free for other expansions.
QME_INSTALLER_MANIFEST_KEYS(QME_INSTALLER_MANIFEST_KEY)
#undef QME_INSTALLER_MANIFEST_KEY
