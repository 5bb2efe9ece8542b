#include "commands.h"

#include "exchange.h"
#include "output.h"
#include "value_text.h"

namespace gateway {
namespace {

constexpr char kBadReply[] = "Incorrect server response!";

// A member of the success line: "NA" when absent, a string as it is, and
// any other value by its value text.
std::string member(const json::Object& reply, const std::string& key) {
  auto found = reply.find(key);
  if (found == reply.end() || found->second.kind == json::Value::Kind::Null) return "NA";
  return valueText(found->second);
}

// The line for a reply without "succ".
std::string failureLine(const json::Object& reply) {
  auto error = reply.find("error");
  return error == reply.end() ? kBadReply : valueText(error->second);
}

// Runs one exchange and prints the line `lineFor` makes of its reply. A
// body that is not a JSON object is reported too: after a failed sign-in,
// silence would read as success.
template <typename LineFor>
void run(const Form& form, LineFor lineFor) {
  Exchange result = postCommand(form);
  if (result.outcome == Outcome::Reported) return;
  printLine(result.outcome == Outcome::Reply ? lineFor(result.reply) : kBadReply);
}

}  // namespace

std::string connectLine(const json::Object& reply) {
  if (reply.count("succ") == 0) return failureLine(reply);
  return "Connected! Type: " + member(reply, "SCOPE") + "; IP: " + member(reply, "IP") +
         "; Connections: " + member(reply, "CONNECTIONS") +
         "; Balance: " + member(reply, "BALANCE_EN") + " RMB";
}

std::string closeLine(const json::Object& reply, const std::string& success) {
  return reply.count("succ") ? success : failureLine(reply);
}

void authen(const std::string& user, const std::string& password, bool global) {
  run({{"cmd", "open"},
       {"username", user},
       {"password", password},
       {"iprange", global ? "fee" : "free"},
       {"ip", ""},
       {"lang", "en"},
       {"app", "1.0"}},
      connectLine);
}

void close() {
  run({{"cmd", "close"}, {"lang", "en"}},
      [](const json::Object& reply) { return closeLine(reply, "Disconnected!"); });
}

void closeAll(const std::string& user, const std::string& password) {
  run({{"cmd", "closeall"}, {"username", user}, {"password", password}, {"lang", "en"}},
      [](const json::Object& reply) {
        return closeLine(reply, "All connections disconnected!");
      });
}

}  // namespace gateway
