// Keeping the password out of sight of other processes of the same user and
// out of what the process leaves behind.
#ifndef CONNECT_SECRETS_H_
#define CONNECT_SECRETS_H_

#include <string>
#include <string_view>

namespace gateway {

// Makes the process non-dumpable: no core file is written when a signal
// ends it, and processes of the same user may no longer trace it or read its
// memory. Called before a password reaches the process's own memory; the
// arguments it was started with already hold one.
void keepOutOfDumps();

// Overwrites every byte `text` holds, its spare capacity too, then empties
// it.
void wipe(std::string& text);

// Overwrites `part`, which lies in the process's arguments, with zero bytes;
// `ps` and /proc/PID/cmdline then show it blank.
void wipeArgument(std::string_view part);

}  // namespace gateway

#endif  // CONNECT_SECRETS_H_
