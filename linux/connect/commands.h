// The three gateway commands, each one exchange and at most one line.
#ifndef CONNECT_COMMANDS_H_
#define CONNECT_COMMANDS_H_

#include <string>

#include "json.h"

namespace gateway {

// Opens a connection for `user`, in the fee-charged global range when
// `global`, else in the free range, and prints its type, address,
// connection count and balance.
void authen(const std::string& user, const std::string& password, bool global);

// Closes the connection of this host; the gateway knows it by its address.
void close();

// Closes every connection of `user`.
void closeAll(const std::string& user, const std::string& password);

// The line a connect reply earns: the success line when "succ" is present,
// else the "error" value, else "Incorrect server response!".
std::string connectLine(const json::Object& reply);

// The line a close or close-all reply earns, `success` when "succ" is present.
std::string closeLine(const json::Object& reply, const std::string& success);

}  // namespace gateway

#endif  // CONNECT_COMMANDS_H_
