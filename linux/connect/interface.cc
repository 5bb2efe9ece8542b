#include "interface.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quote.h"

namespace gateway {
namespace {

std::string named(const std::string& name) { return "interface " + quote(name); }

}  // namespace

Result<BoundInterface> chooseInterface(const std::string& name,
                                       const std::vector<InterfaceSummary>& interfaces) {
  auto found =
      std::find_if(interfaces.begin(), interfaces.end(),
                   [&](const InterfaceSummary& summary) { return summary.name == name; });
  if (found == interfaces.end()) return Failure{"no " + named(name)};
  if (!found->up) return Failure{named(name) + " is down"};
  if (!found->addressed) return Failure{named(name) + " has no address"};
  return BoundInterface{name, hardwareTag({found->link})};
}

std::string bindFailure(const std::string& name, int error) {
  std::string cause = "cannot bind to " + named(name) + ": " + std::strerror(error);
  if (error == EPERM || error == EACCES)
    cause += " (binding to a device takes CAP_NET_RAW)";
  return cause;
}

Result<std::optional<BoundInterface>> interfaceFromEnvironment(
    const std::function<const char*(const char*)>& getenv) {
  const char* value = getenv(kInterfaceVariable);
  if (value == nullptr || *value == '\0') return {std::nullopt};
  std::optional<std::vector<InterfaceSummary>> interfaces = listInterfaces();
  if (!interfaces) return Failure{"cannot list the network interfaces"};
  Result<BoundInterface> chosen = chooseInterface(value, *interfaces);
  if (!chosen.ok()) return Failure{chosen.failure()};
  Result<Ok> bindable = checkBindable(value);
  if (!bindable.ok()) return Failure{bindable.failure()};
  return {std::optional<BoundInterface>(std::move(chosen.value()))};
}

}  // namespace gateway
