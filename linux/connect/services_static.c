// Service names in the fully static build. libcurl hands c-ares numeric
// ports only, yet c-ares links the C library's lookup of service names, and
// with it the C library's NSS, whose modules a static program cannot load
// from the host anyway (and must not: they belong to another C library).
// These take their place: no service is known by name.
#include <errno.h>
#include <netdb.h>
#include <stddef.h>

int getservbyname_r(const char* name, const char* protocol, struct servent* entry,
                    char* buffer, size_t size, struct servent** result) {
  (void)name, (void)protocol, (void)entry, (void)buffer, (void)size;
  *result = NULL;
  return ENOENT;
}

int getservbyport_r(int port, const char* protocol, struct servent* entry, char* buffer,
                    size_t size, struct servent** result) {
  (void)port, (void)protocol, (void)entry, (void)buffer, (void)size;
  *result = NULL;
  return ENOENT;
}
