// Asking for the password on the terminal.
#ifndef CONNECT_PASSWD_H_
#define CONNECT_PASSWD_H_

#include <string>

namespace gateway {

// Prints "Enter Password: " and reads one line from standard input with echo
// off, then puts the terminal's settings back. No newline is printed after
// the hidden input. Returns the line without its newline and carriage
// returns, trimmed of white space; returns empty text, having read nothing,
// when standard input is not a terminal. A stop (SIGTSTP, SIGTTIN, SIGTTOU)
// puts the settings back while the program is stopped; once it continues,
// the input is hidden again under a fresh prompt before more is read. Any
// other signal whose default action ends the program puts them back, then
// ends the program as that signal would. Signals the program was started
// with ignored stay ignored. The answer leaves no other copy behind.
std::string getPasswd();

}  // namespace gateway

#endif  // CONNECT_PASSWD_H_
