// The network interface a run is told to use (CONNECT_INTERFACE): whether it
// can carry the run, the hardware tag it gives, and binding sockets to it.
// With two uplinks to the campus, each account signs in through its own;
// bound to the device, a request holds to it whatever the routing tables
// say (policy routing, mwan3).
#ifndef CONNECT_INTERFACE_H_
#define CONNECT_INTERFACE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mac.h"
#include "result.h"

namespace gateway {

// The environment variable that names the interface; unset or empty, a run
// goes where the routing tables send it and is tagged by getMac().
inline constexpr char kInterfaceVariable[] = "CONNECT_INTERFACE";

// One interface as far as a run needs it.
struct InterfaceSummary {
  std::string name;
  bool up = false;
  // An IPv4 address, or an IPv6 one beyond link-local: every interface that
  // is up has one of those, configured or not.
  bool addressed = false;
  LinkAddress link{0, {}};
};

// Every interface, up or down; nullopt if the listing fails. Defined in the
// platform's own file.
std::optional<std::vector<InterfaceSummary>> listInterfaces();

// The interface a run is bound to, and the tag it sends.
struct BoundInterface {
  std::string name;
  std::string tag;  // hardwareTag() of the interface's own link-layer address
};

// `name` among `interfaces`, checked. Fails with a cause naming the
// interface when there is none of that name, it is down or has no address.
Result<BoundInterface> chooseInterface(const std::string& name,
                                       const std::vector<InterfaceSummary>& interfaces);

// Binds socket `fd` to the device `name`, so that what it sends leaves
// through that interface alone. Fails with a cause naming the interface
// (bindFailure()). Defined in the platform's own file.
Result<Ok> bindToInterface(int fd, const std::string& name);

// Whether a socket of this process may be bound to `name`: older kernels
// let only a process with CAP_NET_RAW do it, and a run must not go out
// unbound instead. Fails as bindToInterface() does. Defined in the
// platform's own file.
Result<Ok> checkBindable(const std::string& name);

// The cause for a socket that could not be bound to `name`: `error` is the
// errno value.
std::string bindFailure(const std::string& name, int error);

// The interface CONNECT_INTERFACE names, read through `getenv`, checked and
// found bindable: nullopt when the variable is unset or empty. Fails with a
// cause for the run's line, before anything is sent.
Result<std::optional<BoundInterface>> interfaceFromEnvironment(
    const std::function<const char*(const char*)>& getenv);

}  // namespace gateway

#endif  // CONNECT_INTERFACE_H_
