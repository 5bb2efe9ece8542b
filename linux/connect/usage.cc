#include "usage.h"

#include <string>

#include "output.h"
#include "settings.h"

namespace gateway {

void printusage(std::string_view program) {
  const std::string a0(program);
  const std::string text =
      "Usages:\n"
      "(1) connect\n" +
      a0 + " -u <student/staff id> [-p <password>] [-g]\n" + "*Examples (interactive)\n" +
      a0 + " -u 123456 (for ZRQ students or staff)\n" + a0 +
      " -u 123456 -g (for other users to access global IP addresses)\n" + a0 +
      " -u 123456 (for other users to access free IP addresses)\n" +
      "*Examples (non-interactive)\n" + a0 +
      " -u 123456 -p password (for ZRQ students or staff)\n" + a0 +
      " -u 123456 -p password -g (for other users to access global IP addresses)\n" + a0 +
      " -u 123456 -p password (for other users to access free IP addresses)\n" +
      "(2) close the current connection\n" + a0 + "  -c\n" +
      "(3) close all connections of a user\n" + a0 +
      " -u <student/staff ID> [-p password] -c\n" + "*Examples (interactive)\n" + a0 +
      " -u 123456 -c\n" + "*Examples (non-interactive)\n" + a0 +
      " -u 123456 -p password -c\n" + settings::bannerText + "\n" +
      "Email: " + settings::supportEmail + "\n" + settings::closingNotice;
  printLine(text);
}

}  // namespace gateway
