/* The floor of the connector's run: the least any client can do for the same
 * exchange with OpenSSL alone. It resolves the gateway, connects, does the TLS
 * handshake verifying the server against the hashed CA directory named by
 * SSL_CERT_DIR, sends one HTTP/1.1 POST and reads the reply to its end.
 *
 *   floor HOST PATH BODY
 *
 * Prints the reply on standard output; the exit status is 0 when a response
 * arrived over a verified connection. */
#include <netdb.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int connect_to(const char *host) {
  struct addrinfo hints = {0}, *found;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, "443", &hints, &found) != 0) return -1;
  int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

static SSL_CTX *client_context(void) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL) return NULL;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  if (SSL_CTX_load_verify_locations(ctx, NULL, getenv("SSL_CERT_DIR")) != 1) {
    SSL_CTX_free(ctx);
    return NULL;
  }
  return ctx;
}

static int handshake(SSL *ssl, int fd, const char *host) {
  return SSL_set_fd(ssl, fd) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1 &&
         SSL_set1_host(ssl, host) == 1 && SSL_connect(ssl) == 1;
}

static int exchange(SSL *ssl, const char *host, const char *path, const char *body) {
  char request[1024];
  int size = snprintf(request, sizeof request,
                      "POST %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: %zu\r\n\r\n%s",
                      path, host, strlen(body), body);
  if (size < 0 || (size_t)size >= sizeof request) return 0;
  if (SSL_write(ssl, request, size) != size) return 0;
  char reply[4096];
  int got, total = 0;
  while ((got = SSL_read(ssl, reply, sizeof reply)) > 0) {
    fwrite(reply, 1, (size_t)got, stdout);
    total += got;
  }
  return total > 0;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor HOST PATH BODY\n");
    return 2;
  }
  int fd = connect_to(argv[1]);
  SSL_CTX *ctx = fd < 0 ? NULL : client_context();
  SSL *ssl = ctx == NULL ? NULL : SSL_new(ctx);
  int ok = ssl != NULL && handshake(ssl, fd, argv[1]) &&
           exchange(ssl, argv[1], argv[2], argv[3]);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  if (fd >= 0) close(fd);
  return ok ? 0 : 1;
}
