/*
 * Splits the verification of a peer into a cheap first pass and a costly second one.
 * findTrustStore() only collects paths; useTrustStore() hands them to OpenSSL, which then calls
 * verifyChain() in place of its own verification. When the first pass fails, loadAll() fills the
 * X509_STORE behind it and verifyAgain() repeats the check. The filled store and the loaded flag
 * stay for later connections, whose failures are then final after one pass.
 */
#include "trust.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include "owner.h"

namespace gateway {
namespace {

constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

constexpr const char* kDirectories[] = {
    "/etc/ssl/certs",     "/system/etc/security/cacerts", "/usr/local/share/certs",
    "/etc/pki/tls/certs", "/etc/openssl/certs",           "/var/ssl/certs",
};

// Only a regular file is opened: reading a FIFO or a device would wait for
// its writer, or never end.
bool isRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool loadFile(X509_LOOKUP* lookup, const std::string& path) {
  return isRegularFile(path) &&
         X509_load_cert_crl_file(lookup, path.c_str(), X509_FILETYPE_PEM) > 0;
}

std::string firstReadable() {
  for (const char* path : kBundles) {
    // stat() also succeeds on a file this user may not read, so access() asks about that
    // separately.
    if (access(path, R_OK) == 0 && isRegularFile(path)) return path;
  }
  return {};
}

using Directory = Owner<DIR, closedir>;
using StoreContext = Owner<X509_STORE_CTX, X509_STORE_CTX_free>;

bool isDirectory(const std::string& path) {
  return Directory(opendir(path.c_str())) != nullptr;
}

// Loads every certificate file of `path`; returns how many files had any.
int loadDirectory(X509_LOOKUP* lookup, const std::string& path) {
  Directory dir(opendir(path.c_str()));
  if (!dir) return 0;
  int files = 0;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    if (loadFile(lookup, path + "/" + entry->d_name)) ++files;
  }
  return files;
}

void loadAll(X509_STORE* store, TrustStore* trust) {
  // Set before anything is read, so the files are gone through once even if none of them can be
  // loaded.
  trust->loaded = true;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (lookup == nullptr) return;
  if (!trust->file.empty()) loadFile(lookup, trust->file);
  for (const std::string& directory : trust->directories) {
    // The directory adds to the bundle rather than replacing it. One that is missing or holds no
    // loadable file counts 0, and the next is tried.
    if (loadDirectory(lookup, directory) > 0) break;
  }
  ERR_clear_error();  // unreadable or foreign files are no failure
}

// A fresh context for the chain of `failed`, with its settings and its
// connection; null if none can be made.
StoreContext contextLike(X509_STORE_CTX* failed) {
  StoreContext again(X509_STORE_CTX_new());
  if (!again || X509_STORE_CTX_init(again.get(), X509_STORE_CTX_get0_store(failed),
                                    X509_STORE_CTX_get0_cert(failed),
                                    X509_STORE_CTX_get0_untrusted(failed)) != 1) {
    return nullptr;
  }
  int sslIndex = SSL_get_ex_data_X509_STORE_CTX_idx();
  // Carries over settings such as the purpose, flags and depth; without them the second pass would
  // judge the chain by the store's defaults.
  X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again.get()),
                         X509_STORE_CTX_get0_param(failed));
  X509_STORE_CTX_set_ex_data(again.get(), sslIndex,
                             X509_STORE_CTX_get_ex_data(failed, sslIndex));
  return again;
}

// Verifies the chain of `failed` again on a fresh context and hands the
// result back to it.
int verifyAgain(X509_STORE_CTX* failed) {
  // OpenSSL does not verify twice on one context, so the second pass needs its own.
  StoreContext again = contextLike(failed);
  // The first pass's error is still in `failed` and stands as the reason.
  if (!again) return 0;
  int ok = X509_verify_cert(again.get());
  // Copied on success too: OpenSSL takes the connection's verify result from `failed`, which would
  // otherwise still hold the first pass's error.
  X509_STORE_CTX_set_error(failed, X509_STORE_CTX_get_error(again.get()));
  X509_STORE_CTX_set_error_depth(failed, X509_STORE_CTX_get_error_depth(again.get()));
  X509_STORE_CTX_set_current_cert(failed, X509_STORE_CTX_get_current_cert(again.get()));
  if (ok != 1) return ok;
  // get1 returns a chain with its own references and set0 takes them over, so it outlives `again`.
  X509_STORE_CTX_set0_verified_chain(failed, X509_STORE_CTX_get1_chain(again.get()));
  // Errors left in the queue by the first pass could make a later SSL_get_error() report a
  // failure.
  ERR_clear_error();
  return ok;
}

int verifyChain(X509_STORE_CTX* ctx, void* arg) {
  auto* trust = static_cast<TrustStore*>(arg);
  int ok = X509_verify_cert(ctx);
  if (ok == 1 || trust->loaded) return ok;
  loadAll(X509_STORE_CTX_get0_store(ctx), trust);
  return verifyAgain(ctx);
}

}  // namespace

TrustStore findTrustStore(const std::function<const char*(const char*)>& getenv) {
  TrustStore trust;
  const char* file = getenv("SSL_CERT_FILE");
  trust.file = file != nullptr && *file != '\0' ? file : firstReadable();
  const char* directory = getenv("SSL_CERT_DIR");
  if (directory != nullptr && *directory != '\0') {
    trust.directories = {directory};
  } else {
    trust.directories.assign(std::begin(kDirectories), std::end(kDirectories));
  }
  return trust;
}

std::optional<std::string> hashDirectory(const TrustStore& trust) {
  for (const std::string& directory : trust.directories) {
    if (isDirectory(directory)) return directory;
  }
  return std::nullopt;
}

void useTrustStore(SSL_CTX* ctx, TrustStore* trust) {
  SSL_CTX_set_cert_verify_callback(ctx, verifyChain, trust);
}

}  // namespace gateway
