/*
 * Puts questions straight to the security callback that allowOldVersions() installs, with no
 * handshake and no real certificate. Each row of the table is one question, and its verdict is
 * compared with the expected one.
 */
#include "tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "owner.h"

namespace gateway {
namespace {

using Context = Owner<SSL_CTX, SSL_CTX_free>;
using Connection = Owner<SSL, SSL_free>;

// The verdicts of a context's security check, asked as OpenSSL asks it while
// a connection is made, at Debian's security level 2 (112-bit security).
TEST(AllowOldVersions, LetsThroughTlsBelow12AndNothingElse) {
  Context ctx(SSL_CTX_new(TLS_client_method()));
  ASSERT_NE(ctx, nullptr);
  // Set explicitly, so that the verdicts don't hang on the default level of the OpenSSL in use.
  SSL_CTX_set_security_level(ctx.get(), 2);
  allowOldVersions(ctx.get());
  Connection ssl(SSL_new(ctx.get()));
  ASSERT_NE(ssl, nullptr);
  auto check = SSL_CTX_get_security_callback(ctx.get());
  struct Case {
    const char* what;
    int op;
    int bits;
    int nid;
    bool allowed;
  };
  // For SSL_SECOP_VERSION the nid is the protocol version and the bits are 0; the key and
  // signature rows are decided by their bits, so 80 and 63 fall short of 112 and are refused.
  const Case cases[] = {
      {"TLS 1.0", SSL_SECOP_VERSION, 0, TLS1_VERSION, true},
      {"TLS 1.1", SSL_SECOP_VERSION, 0, TLS1_1_VERSION, true},
      {"TLS 1.2", SSL_SECOP_VERSION, 0, TLS1_2_VERSION, true},
      {"TLS 1.3", SSL_SECOP_VERSION, 0, TLS1_3_VERSION, true},
      {"SSL 3.0 stays refused", SSL_SECOP_VERSION, 0, SSL3_VERSION, false},
      {"the gateway's 1024-bit RSA key", SSL_SECOP_EE_KEY, 80, 0, false},
      {"the gateway's 2048-bit RSA key", SSL_SECOP_EE_KEY, 112, 0, true},
      {"a CA's 1024-bit RSA key", SSL_SECOP_CA_KEY, 80, 0, false},
      {"a SHA-1 signature on a certificate", SSL_SECOP_CA_MD, 63, NID_sha1, false},
      {"a SHA-256 signature on a certificate", SSL_SECOP_CA_MD, 128, NID_sha256, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(ssl.get(), ctx.get(), c.op, c.bits, c.nid, nullptr, nullptr) == 1,
              c.allowed)
        << c.what;
  }
}

}  // namespace
}  // namespace gateway
