// One HTTPS exchange with the gateway: post a form, decode the JSON reply.
#ifndef CONNECT_EXCHANGE_H_
#define CONNECT_EXCHANGE_H_

#include <string>

#include "form.h"
#include "json.h"
#include "result.h"

namespace gateway {

// The line for a reply that is no gateway reply, or was cut short.
inline constexpr char kBadReply[] = "Incorrect server response!";

// The line for a gateway endpoint that can't be parsed.
inline constexpr char kBadRequest[] = "Incorrect request!";

// Posts `form` to the gateway endpoint and decodes the reply, within 15
// seconds for everything. Fails with the line to print: "Post <url>: <cause>"
// when no usable response arrives, "Incorrect server response!" when the body
// can't be read in full or is not a JSON object (or null). Prints nothing
// itself, except the line of a run that the time limit ends. When
// CONNECT_INTERFACE names an interface, every connection and name lookup
// goes through it and the User-Agent carries its tag (interface.h,
// binding.h); one that can't carry the run fails with "Post <url>: <cause>"
// before anything is sent.
Result<json::Object> postCommand(const Form& form);

// postCommand() to `url`; fails with "Incorrect request!", before any
// traffic, if `url` can't be parsed.
Result<json::Object> postForm(const std::string& url, const Form& form);

}  // namespace gateway

#endif  // CONNECT_EXCHANGE_H_
