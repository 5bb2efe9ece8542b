#include "outcome.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sysexits.h>

#include <string>

namespace unit {
namespace {

// Linux keeps the exit code in the second byte of a wait status and the signal in the low bits:
// exited(2) is 0x200, while a bare SIGKILL means killed by that signal.
constexpr int exited(int status) { return status << 8; }

TEST(OutcomeStatus, EachLineOfTheConnectorEarnsItsStatus) {
  struct Case {
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 "
       "RMB\n",
       0},
      {"Connected! Type: NA; IP: NA; Connections: NA; Balance: NA RMB\n", 0},
      {"Disconnected!\n", 0},
      {"All connections disconnected!\n", 0},
      {"Post https://gateway.zrq.edu.cn/cas/DUVClient: Could not resolve host: "
       "gateway.zrq.edu.cn\n",
       EX_TEMPFAIL},
      {"Post /cas/DUVClient: stopped after 10 redirects\n", EX_TEMPFAIL},
      {"Incorrect server response!\n", EX_TEMPFAIL},
      {"", EX_TEMPFAIL},  // connect prints nothing for a reply that is no JSON
      {"wrong password\n", EX_NOPERM},
      {"<nil>\n", EX_NOPERM},
      {"Connected!\n", EX_NOPERM},  // no success line: the gateway's own text
      {"Disconnected! \n", EX_NOPERM},
      {"Disconnected!", EX_SOFTWARE},  // cut short
      {"Disconnected!\nDisconnected!\n",
       EX_NOPERM},  // the gateway's text, two lines of it
      {"wrong password\n\n", EX_NOPERM},
      {"wrong password\nConnected! Type: forged; IP: NA; Connections: NA; Balance: NA "
       "RMB\n",
       EX_NOPERM},
      {"Usages:\n  connect -u ...\n", EX_SOFTWARE},
      {"\n", EX_NOPERM},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcomeStatus(exited(0), c.output), c.status) << c.output;
}

TEST(OutcomeStatus, AnEndOtherThanStatusZeroIsAFailureWhateverWasPrinted) {
  EXPECT_EQ(outcomeStatus(exited(2), ""), EX_CONFIG);
  // The same text earns 0 after exit status 0, so this shows that the wait status is judged first.
  EXPECT_EQ(outcomeStatus(exited(2), "Disconnected!\n"), EX_CONFIG);
  EXPECT_EQ(outcomeStatus(exited(1), "Disconnected!\n"), EX_SOFTWARE);
  EXPECT_EQ(outcomeStatus(SIGKILL, "Disconnected!\n"), EX_SOFTWARE);
  EXPECT_EQ(outcomeStatus(SIGTERM, ""), EX_SOFTWARE);
}

}  // namespace
}  // namespace unit
