/*
 * Names the settings and commands of the heartbeat domain in one place, so that the code that
 * stores a value and the code that reads it use the same text. Some names serve as both: the value
 * sent under them holds PEM texts, while the stored value describes the installed certificates.
 */
#pragma once

// The heartbeat domain's keys: its settings, the certificate settings the
// commands keep, the entries of their values and the command keys.
namespace configd::heartbeat {

inline constexpr const char* kHeartbeatPolicyRevId = "HeartbeatPolicyRevId";
inline constexpr const char* kHeartbeatEnabled = "HeartbeatEnabled";
inline constexpr const char* kHeartbeatDestinationAddress = "HeartbeatDestinationAddress";
inline constexpr const char* kHeartbeatDestinationPort = "HeartbeatDestinationPort";
inline constexpr const char* kHeartbeatTriggerDaysBefore = "HeartbeatTriggerDaysBefore";
inline constexpr const char* kHeartbeatSwitchDaysAfter = "HeartbeatSwitchDaysAfter";
inline constexpr const char* kHeartbeatMsgTrailEnabled = "HeartbeatMsgTrailEnabled";
inline constexpr const char* kHeartbeatInterval = "HeartbeatInterval";
inline constexpr const char* kHeartbeatCertCheckInterval = "HeartbeatCertCheckInterval";
// Starts at 0 and is restarted when a report takes it.
inline constexpr const char* kHeartbeatHealthXPCRequestCount = "HeartbeatHealthXPCRequestCount";
inline constexpr const char* kHeartbeatHealthXPCLastRequestTime = "HeartbeatHealthXPCLastRequestTime";

// Certificate settings (also the keys of three commands).
inline constexpr const char* kHeartbeatCACertificates = "HeartbeatCACertificates";
// The stored value maps a certificate id to its subject and serial number.
inline constexpr const char* kHeartbeatUTMCertificates = "HeartbeatUTMCertificates";
inline constexpr const char* kHeartbeatEPCertificates = "HeartbeatEPCertificates";
// Keyed by key label, not by certificate id; holds open requests as well as issued certificates.
inline constexpr const char* kHeartbeatEPCertificatesWithIds = "HeartbeatEPCertificatesWithIds";
// An id from the installed endpoint certificates, or blank when none is current.
inline constexpr const char* kHeartbeatCurrentEPCertificate = "HeartbeatCurrentEPCertificate";

// Entries of the certificate settings' values.
inline constexpr const char* kHeartbeatCertificateSubjectInfo = "HeartbeatCertificateSubjectInfo";
inline constexpr const char* kHeartbeatUTMCertificateSerialNumber = "HeartbeatUTMCertificateSerialNumber";
// The PEM request while it is open, blank once its certificate is installed.
inline constexpr const char* kHeartbeatEPCSR = "HeartbeatEPCSR";
// Blank while the request is open.
inline constexpr const char* kHeartbeatEPCertificateId = "HeartbeatEPCertificateId";

// Commands only.
inline constexpr const char* kHeartbeatCreateCSR = "HeartbeatCreateCSR";
// Its value is a key label; the next two take a common name and a certificate id.
inline constexpr const char* kHeartbeatRemoveKeyPair = "HeartbeatRemoveKeyPair";
inline constexpr const char* kHeartbeatRemoveCACertificate = "HeartbeatRemoveCACertificate";
inline constexpr const char* kHeartbeatRemoveUTMCertificate = "HeartbeatRemoveUTMCertificate";

}  // namespace configd::heartbeat
