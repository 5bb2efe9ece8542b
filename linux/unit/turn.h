// One exchange with the gateway at a time on this host, whichever unit,
// hook or watch starts it.
#ifndef CONNECT_UNIT_TURN_H_
#define CONNECT_UNIT_TURN_H_

#include <chrono>
#include <string_view>

namespace unit {

// The name every connect-unit of this host waits its turn under.
constexpr std::string_view kTurnName = "connect-unit/gateway";

// A turn lasts until the longest exchange (the connector's 15 s) is surely
// over; one held longer is not another exchange, and is not waited for.
constexpr std::chrono::milliseconds kLongestTurn{20000};

// A turn held: the name bound as an abstract Unix socket in this network
// namespace, which the kernel lets go when the socket closes or the process
// ends, so no turn outlives its holder. Needs no file and no privilege.
struct Turn {
  int socket = -1;
  bool waitedOut = false;  // given up waiting: the name stayed taken
  Turn() = default;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn();
};

// Waits until the name `name` is free and takes it, or until `patience` has
// passed; then the turn holds nothing and says it waited out. The socket is
// closed on exec, so the programs a holder runs hold nothing.
void takeTurn(Turn& turn, std::string_view name = kTurnName,
              std::chrono::milliseconds patience = kLongestTurn);

}  // namespace unit

#endif  // CONNECT_UNIT_TURN_H_
