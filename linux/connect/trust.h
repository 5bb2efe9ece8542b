// The system trust store: a bundle file and a certificate directory.
#ifndef CONNECT_TRUST_H_
#define CONNECT_TRUST_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

// OpenSSL's context, declared as OpenSSL declares it: callers need none of
// its headers.
typedef struct ssl_ctx_st SSL_CTX;

namespace gateway {

struct TrustStore {
  std::string file;                      // the bundle, or empty if none is readable
  std::vector<std::string> directories;  // candidates, in order of preference
  bool loaded = false;                   // file and directory read in full
};

// Finds the bundle (SSL_CERT_FILE, else the first readable well-known file)
// and the directory candidates (SSL_CERT_DIR, else the well-known ones),
// without reading any certificate. `getenv` returns null for an unset name.
TrustStore findTrustStore(const std::function<const char*(const char*)>& getenv);

// The directory to look issuers up in by their hash links: the first
// candidate that exists; nullopt if none does.
std::optional<std::string> hashDirectory(const TrustStore& trust);

// Makes `ctx` verify peers against `trust`, which must outlive it. Parsing a
// whole bundle costs more than the rest of a run, so the chain is first
// verified with the issuers found through the hash directory; only if that
// fails are the bundle and every certificate of the first directory that has
// any loaded, and the chain verified again against all of them.
void useTrustStore(SSL_CTX* ctx, TrustStore* trust);

}  // namespace gateway

#endif  // CONNECT_TRUST_H_
