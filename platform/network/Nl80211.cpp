/*
 * Asks the kernel over generic netlink which wireless network an interface is joined to, and
 * grades that network's security from the bytes its access point announces. Opening resolves the
 * number of the nl80211 family, which later requests carry as their message type. A state query
 * then reads the interface's SSID, dumps the scan results, picks the associated one and sends its
 * capability field and elements through the element parser and the key-management reader to a
 * single number. A damaged element list gives no security value instead of a guess.
 */
#include "platform/network/Nl80211.h"

#include <linux/genetlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <vector>

#include "platform/codec/Hex.h"
#include "platform/codec/Utf8.h"

namespace platform {

namespace {

constexpr uint8_t kElementSsid = 0;
constexpr uint8_t kElementRsn = 48;
constexpr uint8_t kElementVendor = 221;
constexpr uint16_t kCapabilityPrivacy = 0x0010;
constexpr char kWpaOui[] = {'\x00', '\x50', '\xf2', '\x01'};  // the WPA element's OUI and type
// Spelled out byte by byte so that sizeof counts no terminator; the leading zero byte is why views
// of these arrays must be built with an explicit length.
constexpr char kRsnOui[] = {'\x00', '\x0f', '\xac'};

// Both flags may be set when a network offers both kinds. Both stay false when the list holds only
// suites the switch does not know, and wirelessSecurity then gives no answer.
struct KeyManagement {
  bool personal = false;
  bool enterprise = false;
};

// The casts to uint8_t keep bytes from 0x80 up from being sign-extended. The caller must have
// checked that two bytes are there. Bytes 04 01 give 0x0104, or 260.
uint16_t littleEndian16(std::string_view bytes) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
}

// The key-management suites of an RSN element's body, or of a WPA element's
// after its OUI and type: version, group cipher, pairwise ciphers, then the
// suites. A list that ends before the suites means 802.1X, as the standard
// says; a count running past the element means a damaged element.
std::optional<KeyManagement> keyManagement(std::string_view body, std::string_view oui) {
  KeyManagement found;
  std::size_t offset = 2 + 4;  // version, group cipher
  if (body.size() < offset + 2) {
    found.enterprise = true;
    return found;
  }
  const std::size_t pairwise = littleEndian16(body.substr(offset));
  // One pairwise cipher moves the offset from 6 to 12, where the suite count sits. A count of 9
  // moves it to 44, past a body of 12 bytes, and the element is refused.
  offset += 2 + 4 * pairwise;
  if (offset > body.size()) return std::nullopt;
  if (body.size() < offset + 2) {
    found.enterprise = true;
    return found;
  }
  const std::size_t suites = littleEndian16(body.substr(offset));
  offset += 2;
  // This bound lets the loop take four whole bytes for each suite, so suite[3] exists. A count of
  // zero passes and leaves both flags false.
  if (offset + 4 * suites > body.size()) return std::nullopt;
  for (std::size_t i = 0; i < suites; ++i) {
    const std::string_view suite = body.substr(offset + 4 * i, 4);
    // Suite numbers have meaning only under their own OUI, so another maker's suite 2 must not
    // count as a pre-shared key.
    if (suite.substr(0, 3) != oui) continue;
    switch (static_cast<uint8_t>(suite[3])) {
      case 1:  // 802.1X
      case 3:  // FT over 802.1X
      case 5:  // 802.1X with SHA-256
        found.enterprise = true;
        break;
      case 2:  // pre-shared key
      case 4:  // FT with pre-shared key
      case 6:  // pre-shared key with SHA-256
        found.personal = true;
        break;
      default:
        break;
    }
  }
  return found;
}

// The body is a view into the announced bytes, which must outlive the element.
struct Element {
  uint8_t id;
  std::string_view body;
};

// The elements in order; nothing when one runs past the end.
std::optional<std::vector<Element>> parseElements(std::string_view elements) {
  std::vector<Element> parsed;
  std::size_t offset = 0;
  while (offset < elements.size()) {
    if (offset + 2 > elements.size()) return std::nullopt;
    const std::size_t length = static_cast<uint8_t>(elements[offset + 1]);
    // The length byte counts the body alone, without the two bytes of id and length. An element
    // 48, 40, 1, 0 claims 40 body bytes where two remain, so the whole list is refused.
    if (offset + 2 + length > elements.size()) return std::nullopt;
    parsed.push_back(Element{static_cast<uint8_t>(elements[offset]), elements.substr(offset + 2, length)});
    offset += 2 + length;
  }
  return parsed;
}

// The body of the first element with the id whose body starts with the
// prefix, after the prefix.
std::optional<std::string_view> element(const std::vector<Element>& elements, uint8_t id,
                                        std::string_view prefix = std::string_view()) {
  for (const auto& e : elements) {
    // Vendor elements share one id, so the prefix tells them apart. On a body shorter than the
    // prefix substr gives what there is and the comparison fails; the default empty prefix fits
    // every body.
    if (e.id == id && e.body.substr(0, prefix.size()) == prefix) return e.body.substr(prefix.size());
  }
  return std::nullopt;
}

std::string addressText(std::string_view bytes) {
  const std::string hex =
      hexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (!text.empty()) text += ':';
    text += hex.substr(i, 2);
  }
  return text;
}

// The generic netlink header has to precede the attributes, so it is appended here and callers add
// their attributes to the returned request.
netlink::Request genericRequest(uint16_t family, uint8_t command, uint16_t flags) {
  netlink::Request request(family, flags);
  genlmsghdr header{};
  header.cmd = command;
  header.version = 1;
  request.appendHeader(&header, sizeof header);
  return request;
}

// The view points into the message, which must outlive it. Checking the size first keeps substr
// from throwing on a payload shorter than the header.
std::string_view genericBody(const netlink::Message& message) {
  std::string_view payload(message.payload);
  return payload.size() < GENL_HDRLEN ? std::string_view() : payload.substr(GENL_HDRLEN);
}

}  // namespace

std::optional<int> wirelessSecurity(uint16_t capability, std::string_view announced) {
  const auto elements = parseElements(announced);
  if (!elements) return std::nullopt;
  const auto rsnElement = element(*elements, kElementRsn);
  const auto wpaElement = element(*elements, kElementVendor, std::string_view(kWpaOui, sizeof kWpaOui));
  // Without either element only the privacy bit is left to go by: 0x0011 has it set and gives 1,
  // 0x0001 gives 0.
  if (!rsnElement && !wpaElement) return (capability & kCapabilityPrivacy) ? 1 : 0;
  std::optional<KeyManagement> rsn, wpa;
  if (rsnElement && !(rsn = keyManagement(*rsnElement, std::string_view(kRsnOui, sizeof kRsnOui))))
    return std::nullopt;
  if (wpaElement && !(wpa = keyManagement(*wpaElement, std::string_view(kWpaOui, 3)))) return std::nullopt;
  const bool personal = (rsn && rsn->personal) || (wpa && wpa->personal);
  const bool enterprise = (rsn && rsn->enterprise) || (wpa && wpa->enterprise);
  // Elements were present but named no known suite, so neither the privacy bit nor a default may
  // stand in for an answer.
  if (!personal && !enterprise) return std::nullopt;
  // The flags of both elements are merged and personal wins over enterprise: an RSN element with
  // suites 1 and 2 gives 4, not 9.
  if (rsn && wpa) return personal ? 3 : 8;
  if (rsn) return personal ? 4 : 9;
  return personal ? 2 : 7;
}

std::optional<Nl80211> Nl80211::open() {
  auto socket = netlink::Socket::open(NETLINK_GENERIC);
  if (!socket) return std::nullopt;
  // The kernel assigns the nl80211 family its number at registration, so it is asked of the
  // control family, whose own number is fixed.
  auto request = genericRequest(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0);
  request.addString(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME);
  const auto answers = socket->transact(request);
  if (!answers || answers->empty()) return std::nullopt;
  const auto id = netlink::findAttribute(genericBody(answers->front()), CTRL_ATTR_FAMILY_ID);
  const auto family = id ? netlink::attributeU16(*id) : std::nullopt;
  if (!family) return std::nullopt;
  return Nl80211(std::move(*socket), *family);
}

std::optional<WirelessState> Nl80211::associatedState(uint32_t interfaceIndex) {
  auto interfaceRequest = genericRequest(family_, NL80211_CMD_GET_INTERFACE, 0);
  interfaceRequest.addU32(NL80211_ATTR_IFINDEX, interfaceIndex);
  // A failed or nameless answer here is not final, because the scan entry's SSID element can still
  // supply the name below.
  std::optional<std::string> ssid;
  if (const auto answers = socket_.transact(interfaceRequest); answers && !answers->empty()) {
    if (const auto value = netlink::findAttribute(genericBody(answers->front()), NL80211_ATTR_SSID))
      ssid = std::string(*value);
  }

  auto scanRequest = genericRequest(family_, NL80211_CMD_GET_SCAN, NLM_F_DUMP);
  scanRequest.addU32(NL80211_ATTR_IFINDEX, interfaceIndex);
  const auto networks = socket_.transact(scanRequest);
  if (!networks) return std::nullopt;
  for (const auto& message : *networks) {
    const auto bss = netlink::findAttribute(genericBody(message), NL80211_ATTR_BSS);
    if (!bss) continue;
    const auto status = netlink::findAttribute(*bss, NL80211_BSS_STATUS);
    const auto statusValue = status ? netlink::attributeU32(*status) : std::nullopt;
    // An entry without a status holds an empty optional, which compares unequal and is skipped
    // like any network that is merely in range.
    if (statusValue != NL80211_BSS_STATUS_ASSOCIATED) continue;
    const auto bssid = netlink::findAttribute(*bss, NL80211_BSS_BSSID);
    if (!bssid || bssid->size() != 6) return std::nullopt;
    const auto elements = netlink::findAttribute(*bss, NL80211_BSS_INFORMATION_ELEMENTS).value_or("");
    if (!ssid) {
      const auto parsed = parseElements(elements);
      if (const auto fromElements = parsed ? element(*parsed, kElementSsid) : std::nullopt)
        ssid = std::string(*fromElements);
    }
    // A network that hides its name can announce an SSID of length zero, which counts as unknown.
    if (!ssid || ssid->empty()) return std::nullopt;
    const auto capability = netlink::findAttribute(*bss, NL80211_BSS_CAPABILITY);
    WirelessState state;
    // An SSID is arbitrary bytes and need not be valid UTF-8, so it is converted before it is
    // handed on as text.
    state.ssid = wellFormedUtf8(*ssid);
    state.bssid = addressText(*bssid);
    state.security =
        wirelessSecurity(capability ? netlink::attributeU16(*capability).value_or(0) : 0, elements);
    return state;
  }
  return std::nullopt;
}

}  // namespace platform
