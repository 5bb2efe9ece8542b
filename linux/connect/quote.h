// Double-quoted, escaped text for error lines.
#ifndef CONNECT_QUOTE_H_
#define CONNECT_QUOTE_H_

#include <string>
#include <string_view>

namespace gateway {

// Returns `text` in double quotes with \" and \\ escaped, \a \b \f \n \r \t \v
// for those controls, \xHH for each byte that is not valid UTF-8, \uHHHH or
// \UHHHHHHHH for code points that are not printable, and everything else as it
// is.
std::string quote(std::string_view text);

// Returns `text` as it is when quote() would escape nothing in it, else
// quote(text): outside text on an output line that must stay one line of
// printable characters.
std::string quoteIfNeeded(std::string_view text);

// Returns `text` as it is when it prints as it is (valid UTF-8 of printable
// characters only), else quote(text): for a URL or a cause, text from a peer
// or the environment that must not pass for part of the line around it or
// move the terminal (controls, C1 controls, bidirectional overrides).
std::string quoteIfUnprintable(std::string_view text);

}  // namespace gateway

#endif  // CONNECT_QUOTE_H_
