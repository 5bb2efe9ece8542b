// TLS settings the gateway needs beyond libcurl's own.
#ifndef CONNECT_TLS_H_
#define CONNECT_TLS_H_

#include <chrono>

// OpenSSL's context, declared as OpenSSL declares it: callers need none of
// its headers.
typedef struct ssl_ctx_st SSL_CTX;

namespace gateway {

// Lets `ctx` negotiate TLS 1.0 and 1.1, which the system's security level
// forbids, so that an old gateway that speaks nothing newer still answers.
// Certificate keys and signatures are still judged at the system's level.
void allowOldVersions(SSL_CTX* ctx);

// When the TLS handshake in progress, if any, began.
struct HandshakeClock {
  std::chrono::steady_clock::time_point start;
  bool running = false;
};

// Keeps `clock`, which must outlive `ctx`, up to date with the handshakes of
// connections made from `ctx`.
void watchHandshakes(SSL_CTX* ctx, HandshakeClock* clock);

// Whether a handshake has been running longer than `limit`.
bool handshakeOverdue(const HandshakeClock& clock, std::chrono::milliseconds limit);

}  // namespace gateway

#endif  // CONNECT_TLS_H_
