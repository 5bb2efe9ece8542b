// The form a gateway command posts, and its wire encoding.
#ifndef CONNECT_FORM_H_
#define CONNECT_FORM_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gateway {

// Ordered (name, value) pairs; the gateway reads them in this order.
using Form = std::vector<std::pair<std::string, std::string>>;

// Returns the application/x-www-form-urlencoded body of `form`: pairs in
// order as name=value joined by "&". ASCII letters, digits, "-", "." and "_"
// stay as they are, a space becomes "+", and every other byte becomes %XX, so
// a value holding "&", "=" or "+" reaches the gateway unchanged.
std::string encodeForm(const Form& form);

}  // namespace gateway

#endif  // CONNECT_FORM_H_
