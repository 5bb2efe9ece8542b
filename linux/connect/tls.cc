#include "tls.h"

#include <openssl/ssl.h>

namespace gateway {
namespace {

using SecurityCheck = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);

// OpenSSL's own check, the same for every context; ours defers to it.
SecurityCheck systemCheck = nullptr;

bool isHandshakeSignature(int op) {
  return op == SSL_SECOP_SIGALG_SUPPORTED || op == SSL_SECOP_SIGALG_SHARED ||
         op == SSL_SECOP_SIGALG_CHECK;
}

// Before TLS 1.2 the handshake is signed with MD5+SHA-1 or SHA-1, which the
// system's security level forbids; certificate keys and signatures are judged
// by other operations, which keep the system's verdict.
int securityCheck(const SSL* ssl, const SSL_CTX* ctx, int op, int bits, int nid,
                  void* other, void* ex) {
  if (isHandshakeSignature(op) && ssl != nullptr && SSL_version(ssl) < TLS1_2_VERSION) {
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
