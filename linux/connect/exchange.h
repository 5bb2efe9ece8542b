// One HTTPS exchange with the gateway: post a form, decode the JSON reply.
#ifndef CONNECT_EXCHANGE_H_
#define CONNECT_EXCHANGE_H_

#include <string>

#include "form.h"
#include "json.h"

namespace gateway {

enum class Outcome {
  Reported,     // a failure line has been printed; nothing more to do
  Undecodable,  // the body was read in full but is not a JSON object
  Reply,        // `reply` holds the decoded object
};

// The line for a reply that is no gateway reply, or was cut short.
inline constexpr char kBadReply[] = "Incorrect server response!";

struct Exchange {
  Outcome outcome;
  json::Object reply;
};

// Posts `form` to the gateway endpoint and decodes the reply, within 15
// seconds for everything. Prints "Post <url>: <cause>" when no usable
// response arrives and "Incorrect server response!" when the body can't be
// read in full; both return Reported.
Exchange postCommand(const Form& form);

// postCommand() to `url`; "Incorrect request!" (Reported) if `url` can't be
// parsed.
Exchange postForm(const std::string& url, const Form& form);

}  // namespace gateway

#endif  // CONNECT_EXCHANGE_H_
