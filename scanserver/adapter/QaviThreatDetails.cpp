// What a threat sweep leaves to read: the threat's details from the sweep
// results, and the clean-up data of the first accumulated threat.

#include <cstring>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/adapter/QaviCall.h"

using scanserver::qaviHex;
using scanserver::QaviRef;
using scanserver::qaviTable;

namespace {

// Both the size of the name buffer in ic_qavi_report and, less one, the cap on the long name.
constexpr uint32_t kNameSize = 127;  // 126 characters and the terminator

// Stops at the first zero byte or at `size`, so a buffer that the engine filled without a
// terminator is not read past its end.
std::string boundedText(const char* buffer, size_t size) {
  return std::string(buffer, ::strnlen(buffer, size));
}

// The long name of a potentially unwanted application, through the
// identity extension; the sub type comes with it.
void readIdentity(void* result, const QaviSweepResultVtbl& r, QaviThreatDetails* details) {
  // Set before the first call, so an identity that cannot be had leaves -2, which differs from the
  // 0 that results of other classes get.
  details->subType = -2;
  void* identityObject = nullptr;
  const QAVI_RESULT query = r.QueryExtension(result, &QUARIX_IID_IDENTITY_EXT, &identityObject);
  QaviRef identity(identityObject);
  // The object is tested besides the result code, since the table lookup below needs a real
  // object. The fallback copies details->name, so the caller has to fill in the name first.
  if (query < 0 || !identity) {
    quarix_diagnostics("qavi", "Failed to get identity info: %x", static_cast<unsigned>(query));
    details->longName = details->name;
    return;
  }
  const QaviIdentityVtbl& id = qaviTable<QaviIdentityVtbl>(identity.get());
  int32_t subType = -2;
  if (const QAVI_RESULT s = id.GetSubType(identity.get(), &subType); s < 0) {
    quarix_diagnostics("qavi", "Failed to get identity sub type: %x", static_cast<unsigned>(s));
    details->longName = details->name;
    return;
  }
  // Stored before the long name is read: a failure further down keeps the sub type and affects
  // just the name.
  details->subType = subType;
  uint32_t length = 0;
  // A null buffer of size 0 asks for the length alone. A successful call with length 0 also takes
  // the fallback, and the log line then ends in 0.
  if (const QAVI_RESULT l = id.GetLongName(identity.get(), 0, nullptr, &length); l < 0 || length == 0) {
    quarix_diagnostics("qavi", "Failed to get long name length: %x", static_cast<unsigned>(l));
    details->longName = details->name;
    return;
  }
  // One byte more than the length, zeroed, leaves room for the terminator.
  std::vector<char> longName(static_cast<size_t>(length) + 1, '\0');
  uint32_t got = 0;
  if (const QAVI_RESULT n = id.GetLongName(identity.get(), length + 1, longName.data(), &got); n < 0) {
    quarix_diagnostics("qavi", "Failed to get long name: %x", static_cast<unsigned>(n));
    return;  // the long name stays as it was
  }
  // Cut to 126 characters however long the engine's name is: a length of 200 gives min(200, 126) =
  // 126, a length of 17 is kept whole.
  details->longName = boundedText(longName.data(), std::min<size_t>(length, kNameSize - 1));
  quarix_diagnostics("qavi", "threat %s has long name %s", details->name.c_str(), details->longName.c_str());
}

// Asks the helper for one clean-up item; nothing when it has none.
struct CleanupItemText {
  uint32_t item;
  const char* key;
  // Both failure texts are format strings and must hold exactly one %x, which takes the result
  // code.
  const char* sizeFailure;
  const char* readFailure;
};

// Items are read, and their failures logged, in this order.
constexpr CleanupItemText kCleanupItems[] = {
    {kQaviCleanupXml, "CleanupXML", "Failed to retrieve xml cleanup data: %x",
     "Failed to get xml cleanup data: %x"},
    {kQaviCleanupModule, "CleanupModule", "Failed to retrieve module name: %x",
     "Unable to get module name: %x"},
    {kQaviCleanupFunction, "CleanupFunction", "Failed to retrieve cleanup function: %x",
     "Failed to get cleanup funciton: %x"},
    {kQaviCleanupByteCode, "CleanupByteCode", "Failed to retrieve cleanup byte code: %x",
     "Failed to get cleanup byte code: %x"},
};

// Needs a helper on which SelectThreat has succeeded. Each item is asked for twice, first for its
// size and then for its bytes; an item that fails either step is logged and left out, so the
// dictionary can come back empty.
platform::Dictionary readCleanupItems(void* helper) {
  const QaviCleanupHelperVtbl& h = qaviTable<QaviCleanupHelperVtbl>(helper);
  platform::Dictionary cleanup;
  for (const CleanupItemText& item : kCleanupItems) {
    uint32_t size = 0;
    const QAVI_RESULT sizing = h.GetItem(helper, item.item, nullptr, 0, &size);
    // The size decides, not the result code: a call that reports a size is followed by the read,
    // whatever it returned.
    if (size == 0) {
      quarix_diagnostics("qavi", item.sizeFailure, static_cast<unsigned>(sizing));
      continue;
    }
    std::vector<char> buffer(size, '\0');
    uint32_t got = 0;
    if (const QAVI_RESULT r = h.GetItem(helper, item.item, buffer.data(), size, &got); r < 0) {
      quarix_diagnostics("qavi", item.readFailure, static_cast<unsigned>(r));
      continue;
    }
    // Byte code may contain zero bytes, so the whole buffer is kept. The bytes 01 00 02 stay three
    // bytes here, where boundedText would stop after the first. The other items are text and end
    // at their terminator.
    if (item.item == kQaviCleanupByteCode)
      cleanup.set(item.key, platform::Value(platform::Data(buffer.begin(), buffer.end())));
    else
      cleanup.set(item.key, platform::Value(boundedText(buffer.data(), size)));
  }
  return cleanup;
}

}  // namespace

// Walks the enumerator from its start and folds the results into one set of details. Name, class,
// disinfect, sub type and long name are replaced by each result, while multi and fullScan are only
// ever set, so one result is enough to raise them. The answer is the failed Reset, or whatever
// Next returned when the walk stopped, which need not be a failure.
QAVI_RESULT ic_qavi_report(void* results, QaviThreatDetails* details) {
  const QaviEnumVtbl& list = qaviTable<QaviEnumVtbl>(results);
  QAVI_RESULT answer = list.Reset(results);
  if (answer < 0) return answer;
  for (;;) {
    void* resultObject = nullptr;
    uint32_t fetched = 0;
    answer = list.Next(results, 1, &resultObject, &fetched);
    // Wrapped before the check, so the reference is held by an owner on the way out of the loop as
    // well.
    QaviRef result(resultObject);
    if (answer != QAVI_S_OK || !result) break;
    const QaviSweepResultVtbl& r = qaviTable<QaviSweepResultVtbl>(result.get());

    // Starts at 0, so a result that does not answer counts as having several components.
    int32_t single = 0;
    r.IsSingleComponent(result.get(), &single);
    if (single == 0) details->multi = 1;
    // A result that does not answer counts as requiring a full scan.
    int32_t full = 1;
    r.IsFullSweepRequired(result.get(), &full);
    if (full != 0) details->fullScan = 1;

    int32_t threatClass = -1;
    // Set again after a failure, because the call may have written to the variable before it
    // failed.
    if (r.GetThreatClass(result.get(), &threatClass) < 0) threatClass = -1;
    int32_t disinfect = 0;
    if (r.GetDisinfectable(result.get(), &disinfect) < 0) disinfect = 0;
    char name[kNameSize] = {};
    if (r.GetThreatName(result.get(), kNameSize, name, nullptr) < 0) name[0] = '\0';
    // Ends the text even if the engine filled all 127 bytes.
    name[kNameSize - 1] = '\0';
    details->name = name;
    details->threatClass = threatClass;
    details->disinfect = disinfect;
    // Has to come after the name is stored, since readIdentity falls back to it and logs it.
    if (threatClass == kQaviClassPua) {
      readIdentity(result.get(), r, details);
    } else {
      // The last result decides: another class has neither sub type nor long name.
      details->subType = 0;
      details->longName.clear();
    }
  }
  return answer;
}

// Takes the first accumulated threat, has the helper select it, reads the items, and then clears
// the accumulator. Problems along the way are logged and leave `cleanupOut` untouched, yet the
// answer is still QAVI_S_OK; callers tell the cases apart by whether the optional was filled.
QAVI_RESULT ic_qavi_getcleanupinfo(scanning_context* context, void*,
                                   std::optional<platform::Dictionary>* cleanupOut) {
  // Checked before the engine is touched, so a call without a place for the answer leaves the
  // accumulated threats where they are.
  if (!cleanupOut) return static_cast<QAVI_RESULT>(0xFFFFFFFF);
  void* engine = context->engine;
  const CIQavi4Vtbl& e = qaviTable<CIQavi4Vtbl>(engine);
  void* threatsObject = nullptr;
  e.GetAccumulatedThreats(engine, &QUARIX_IID_ENUM_QAVITHREAT, &threatsObject);
  // The object alone decides here; a refused or missing enumerator is passed over without a log
  // line.
  if (QaviRef threats(threatsObject); threats) {
    const QaviEnumVtbl& list = qaviTable<QaviEnumVtbl>(threats.get());
    // A failed reset is logged and the walk goes on, unlike in ic_qavi_report, which gives up.
    if (const QAVI_RESULT r = list.Reset(threats.get()); r < 0)
      quarix_diagnostics("qavi", "Failed to reset threat enumerator: %x", static_cast<unsigned>(r));
    void* threatObject = nullptr;
    uint32_t fetched = 0;
    const QAVI_RESULT next = list.Next(threats.get(), 1, &threatObject, &fetched);
    QaviRef threat(threatObject);
    if (next < 0)
      quarix_diagnostics("qavi", "Failed to get next threat from enumerator: %x",
                         static_cast<unsigned>(next));
    else if (!threat)
      quarix_diagnostics("qavi", "Threat retrieved from threat enumerator is NULL");
    if (threat && context->cleanupHelper) {
      const QaviCleanupHelperVtbl& h = qaviTable<QaviCleanupHelperVtbl>(context->cleanupHelper);
      // The items belong to the threat selected here, so selection must succeed before
      // readCleanupItems runs.
      if (const QAVI_RESULT s = h.SelectThreat(context->cleanupHelper, &QUARIX_IID_QAVITHREAT, threat.get());
          s < 0)
        quarix_diagnostics("qavi", "Unable to get cleanup threat info: %x", static_cast<unsigned>(s));
      else
        *cleanupOut = readCleanupItems(context->cleanupHelper);
    }
  }
  // Outside the block above, so the accumulator is also cleared when no threat, no helper or no
  // enumerator was found. It comes last because the threat is still needed until its items are
  // read.
  if (const QAVI_RESULT r = e.ClearThreatAccumulator(engine); r < 0)
    quarix_diagnostics("qavi", "Failed to clear threat accumulator after obtaining cleanup instructions: %x",
                       static_cast<unsigned>(r));
  return QAVI_S_OK;
}
