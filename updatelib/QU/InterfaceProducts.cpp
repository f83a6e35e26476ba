// The flat interface: metadata reads and queries, and product handles.
#include "updatelib/QU/InterfaceEntry.h"
#include "updatelib/QU/Metadata.h"

using namespace QU::entry;

extern "C" {

QU_Result QU_readRemoteMetadata(void* session) {
  return sessionResult(session, [](QU::Handle& s) { return s.readRemoteMetadata(); });
}

QU_Result QU_readLocalMetadata(void* session) {
  return sessionResult(session, [](QU::Handle& s) { return s.readLocalMetadata(); });
}

QU_Result QU_freeMetadata(void* session) {
  return sessionResult(session, [](QU::Handle& s) {
    s.freeMetadata();
    return 0;
  });
}

char* QU_queryWarehouseMetadata(void* session, const char* key, int index) {
  return sessionText(session, Reset::Yes,
                     [&](QU::Handle& s) { return s.queryWarehouseMetadata(optional(key), index); });
}

void* QU_getProductRelease(void* session) {
  // No reset here: without metadata the error details of the failed read must survive this call.
  // With metadata, Metadata::getProductRelease does the reset itself.
  return sessionProduct(session, Reset::No, [](QU::Handle& s) { return s.getProductRelease(); });
}

void* QU_addProduct(void* session, const char* rigidName, const char* version, const char* baseVersion) {
  return sessionProduct(session, Reset::Yes, [&](QU::Handle& s) -> QU::PHandle* {
    // A missing name or version gives null before any handle is made; a missing base version is
    // passed on as the empty text.
    if (!given(rigidName) || !given(version)) return nullptr;
    return s.addProduct(std::make_shared<QU::PHandle>(&s, rigidName, version, optional(baseVersion)));
  });
}

QU_Result QU_removeProduct(void* product) {
  // The session's list holds a reference to the handle, so p may be gone once removeProduct has
  // dropped it. Nothing may read p after this call.
  return productResult(product, [](QU::PHandle& p) { return p.session()->removeProduct(&p) ? 0 : 2; });
}

// Leaves last error and details alone, so it can be called between a failure and the reading of
// its error.
void* QU_getSession(void* product) { return product != nullptr ? productOf(product)->session() : nullptr; }

char* QU_queryProductMetadata(void* product, const char* key, int index) {
  return productText(product,
                     [&](QU::PHandle& p) { return p.session()->queryProductMetadata(p, optional(key), index); });
}

QU_Result QU_addFilter(void* product, int priority, int mode, const char* pattern) {
  return productResult(product, [&](QU::PHandle& p) {
    p.addFilter(priority, mode, optional(pattern));
    return 0;
  });
}

QU_Result QU_addDistribution(void* product, const char* path, int flags, const char* first, const char* second) {
  return productResult(product, [&](QU::PHandle& p) {
    if (!given(path)) return 2;
    auto distribution = std::make_shared<QU::Distribution>();
    distribution->path = path;
    distribution->first = optional(first);
    distribution->second = optional(second);
    distribution->flags = flags;
    // Appended without looking for an entry of the same path, so adding a path twice gives the
    // product two distributions.
    p.distributions().push_back(std::move(distribution));
    return 0;
  });
}

QU_Result QU_protectDistributionFile(void* product, const char* path, const char* name) {
  return productResult(product, [&](QU::PHandle& p) {
    if (!given(path) || !given(name)) return 2;
    // The distribution must have been added first; a path not found gives 2 and protects nothing.
    QU::Distribution* distribution = p.findDistribution(path);
    if (distribution == nullptr) return 2;
    distribution->protectedNames.insert(name);
    return 0;
  });
}

QU_Result QU_getSynchroniseStatus(void* product) {
  return productResult(product, [](QU::PHandle& p) {
    // The entry reset has just emptied the details, so the message is put there for a following
    // QU_getErrorDetails, which does not reset. The value returned is the stored status, not the
    // outcome of this call.
    p.session()->setErrorDetails(p.synchroniseMessage());
    return p.synchroniseStatus();
  });
}

QU_Result QU_getDistributionStatus(void* product, const char* path) {
  return productResult(product, [&](QU::PHandle& p) {
    if (!given(path)) return 2;
    const QU::Distribution* distribution = p.findDistribution(path);
    if (distribution == nullptr) return 2;
    // Set only for a distribution that was found: the 2 for a missing path or an unknown
    // distribution comes with empty details, while a stored status comes with its own message.
    p.session()->setErrorDetails(distribution->message);
    return distribution->status;
  });
}

}  // extern "C"
