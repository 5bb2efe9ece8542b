// The password a unit hands over as a systemd credential.
#ifndef CONNECT_UNIT_CREDENTIAL_H_
#define CONNECT_UNIT_CREDENTIAL_H_

#include <string>
#include <string_view>

namespace unit {

// The longest password the connector's prompt takes here: a terminal keeps
// 4095 bytes of a line, and no gateway asks for a password of this size.
constexpr std::size_t kMaxPasswordSize = 1024;

// The text of the credential `name` (the file of that name in
// $CREDENTIALS_DIRECTORY) without one trailing "\n" or "\r\n". Empty when
// there is no such directory or file, or it cannot be read. Of a longer
// file only enough is read to show that it is too long.
std::string readCredential(std::string_view name);

// Whether `password` can be typed at the prompt as the one line it reads:
// no NUL, carriage return or newline in it, at most kMaxPasswordSize bytes.
bool isTypeable(std::string_view password);

}  // namespace unit

#endif  // CONNECT_UNIT_CREDENTIAL_H_
