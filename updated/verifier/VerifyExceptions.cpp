/*
 * Turns the verifier's exceptions into text and keeps the list of certificate problems behind one
 * of them. Streaming any ve_base calls its virtual output. For ve_crypt and ve_badcert this uses
 * up shared state, the OpenSSL error queue or the tracker, so writing the same exception twice
 * gives the details only once.
 */
#include "updated/verifier/VerifyExceptions.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <array>
#include <cstring>
#include <mutex>

namespace verify_exceptions {

std::ostream& operator<<(std::ostream& out, const ve_base& error) {
  error.output(out);
  return out;
}

void ve_file::output(std::ostream& out) const { out << "[BADFILE]: " << code() << ": '" << path_ << "'"; }

void ve_badsig::output(std::ostream& out) const { out << "[BADSIG]: " << code() << "\n"; }

std::string ve_crypt::getNextCryptErr() {
  static std::once_flag loaded;
  std::call_once(loaded, [] { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
  const char* data = nullptr;
  int flags = 0;
  // Takes the oldest entry off the calling thread's queue, so repeated calls walk through it; 0
  // means empty. `data` is borrowed from the library and is copied below.
  const unsigned long error = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  if (error == 0) return {};
  std::array<char, 512> text{};
  ERR_error_string_n(error, text.data(), text.size());
  std::string line = "[Crypt Error]: " + std::string(text.data());
  // The extra data is text only when its flag says so.
  if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && std::strlen(data) < 512) line += " :data=" + std::string(data);
  return line;
}

void ve_crypt::output(std::ostream& out) const {
  out << "[VE_CRYPT] " << message_ << "\n";
  for (std::string line = getNextCryptErr(); !line.empty(); line = getNextCryptErr()) out << line << "\n";
}

void ve_badcert::output(std::ostream& out) const {
  out << "[VE_BADCERT]: " << code() << "\n";
  CertificateTracker& tracker = CertificateTracker::GetInstance();
  for (auto problem = tracker.GetProblems(); problem != tracker.GetEnd(); ++problem) out << *problem << "\n";
  tracker.Clear();
}

CertificateTracker& CertificateTracker::GetInstance() {
  static CertificateTracker tracker;
  return tracker;
}

void CertificateTracker::AddProblem(const std::string& problem, const std::string& subject) {
  problems_.push_back(problem);
  // Joins subjects as "A, B".
  if (!subjects_.empty()) subjects_ += ", ";
  subjects_ += subject;
}

void CertificateTracker::Clear() {
  problems_.clear();
  subjects_.clear();
}

}  // namespace verify_exceptions
