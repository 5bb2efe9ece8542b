#include "tls.h"

#include <openssl/ssl.h>

#include <ctime>

// OpenSSL checks each certificate's dates against this clock: a 32-bit
// time_t ends on 2038-01-19, and every certificate looks not yet valid
// after it.
static_assert(sizeof(std::time_t) >= 8,
              "time_t is narrower than 64 bits: build with -D_TIME_BITS=64");

namespace gateway {
namespace {

using SecurityCheck = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);

// OpenSSL's own check, the same for every context; ours defers to it.
SecurityCheck systemCheck = nullptr;

bool isHandshakeSignature(int op) {
  return op == SSL_SECOP_SIGALG_SUPPORTED || op == SSL_SECOP_SIGALG_SHARED ||
         op == SSL_SECOP_SIGALG_CHECK;
}

bool isOldVersion(int version) {
  return version >= TLS1_VERSION && version < TLS1_2_VERSION;
}

// The system's security level refuses TLS 1.0 and 1.1 in two ways: OpenSSL
// 3.5 refuses the versions themselves above level 0 (3.0 did not), and both
// refuse the MD5+SHA-1 or SHA-1 signature of those versions' handshake. Both
// are let through for those versions alone. Certificate keys and
// signatures are judged by other operations, which keep the system's verdict
// on every version, as do the cipher suites, which the level does not refuse.
int securityCheck(const SSL* ssl, const SSL_CTX* ctx, int op, int bits, int nid,
                  void* other, void* ex) {
  if (op == SSL_SECOP_VERSION && isOldVersion(nid)) return 1;
  if (isHandshakeSignature(op) && ssl != nullptr && isOldVersion(SSL_version(ssl))) {
    return 1;
  }
  return systemCheck(ssl, ctx, op, bits, nid, other, ex);
}

int clockIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void onHandshakeEvent(const SSL* ssl, int where, int) {
  auto* clock = static_cast<HandshakeClock*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), clockIndex()));
  if (clock == nullptr) return;
  if (where & SSL_CB_HANDSHAKE_START) {
    clock->start = std::chrono::steady_clock::now();
    clock->running = true;
  }
  if (where & SSL_CB_HANDSHAKE_DONE) clock->running = false;
}

}  // namespace

void allowOldVersions(SSL_CTX* ctx) {
  if (systemCheck == nullptr) systemCheck = SSL_CTX_get_security_callback(ctx);
  SSL_CTX_set_security_callback(ctx, securityCheck);
}

void watchHandshakes(SSL_CTX* ctx, HandshakeClock* clock) {
  SSL_CTX_set_ex_data(ctx, clockIndex(), clock);
  SSL_CTX_set_info_callback(ctx, onHandshakeEvent);
}

bool handshakeOverdue(const HandshakeClock& clock, std::chrono::milliseconds limit) {
  return clock.running && std::chrono::steady_clock::now() - clock.start > limit;
}

}  // namespace gateway
