// What one run of the connector amounts to, as the unit's exit status.
#ifndef CONNECT_UNIT_OUTCOME_H_
#define CONNECT_UNIT_OUTCOME_H_

#include <string_view>

namespace unit {

// The exit status that a run of the connector earns, given its wait status
// and what it printed on standard output (the prompt taken off):
//   0            one of its success lines: "Connected! ...", "Disconnected!"
//                or "All connections disconnected!";
//   EX_TEMPFAIL  the gateway was not reached or gave no usable answer (a
//                "Post ..." line, "Incorrect server response!", or nothing),
//                which may work a little later;
//   EX_NOPERM    any other line, or lines but the usage text: the gateway's
//                own refusal, such as "wrong password" (its text may hold
//                line ends), which trying again would only repeat;
//   EX_CONFIG    the connector refused its options (exit status 2);
//   EX_SOFTWARE  anything else: the usage text, output cut short, another
//                exit status, a signal.
int outcomeStatus(int waitStatus, std::string_view output);

}  // namespace unit

#endif  // CONNECT_UNIT_OUTCOME_H_
