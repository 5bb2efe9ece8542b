// How a JSON value is shown on an output line.
#ifndef CONNECT_VALUE_TEXT_H_
#define CONNECT_VALUE_TEXT_H_

#include <string>

#include "json.h"

namespace gateway {

// Strings as they are; true, false; null as "<nil>"; numbers by
// formatNumber(); objects as "map[k:v k:v]" with keys in byte order; arrays as
// "[v v]".
std::string valueText(const json::Value& value);

// The shortest digits that read back as `number`, in exponent form ("1e+06",
// "1e-05") when the decimal exponent is below -4 or at least 6, otherwise as a
// plain decimal ("100000", "0.0001", "-0"). Infinities and NaN, which decode()
// never yields, are "+Inf", "-Inf" and "NaN".
std::string formatNumber(double number);

}  // namespace gateway

#endif  // CONNECT_VALUE_TEXT_H_
