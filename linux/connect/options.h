// The connector's own options, declared once, and the action a run takes
// with them.
#ifndef CONNECT_OPTIONS_H_
#define CONNECT_OPTIONS_H_

#include <string>
#include <string_view>

#include "flags.h"

namespace gateway {

// -u (student/staff ID), -p (password), -g (the fee-charged global range)
// and -c (close). Their usage action prints the usage text as run by
// `program`.
flags::FlagSet connectorFlags(std::string_view program);

// What one run does.
enum class Action {
  Usage,     // print the usage text
  Connect,   // authen()
  Close,     // close()
  CloseAll,  // closeAll()
};

// Whether a run with these options needs a password: one that names a user
// does. The password is asked for only then, if -p gave none.
bool needsPassword(const flags::FlagSet& set);

// The action for the options in `set`, `password` being the one -p gave or
// the one typed, empty for none. -c without a user closes this host's
// connection and sends no credentials; a user without a password gets the
// usage text.
Action chooseAction(const flags::FlagSet& set, const std::string& password);

}  // namespace gateway

#endif  // CONNECT_OPTIONS_H_
