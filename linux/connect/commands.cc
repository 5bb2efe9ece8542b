#include "commands.h"

#include "exchange.h"
#include "output.h"
#include "secrets.h"
#include "value_text.h"

namespace gateway {
namespace {

// A member of the success line: "NA" when absent or null, any other value
// by its value text (a string as it is).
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

// The first fields of a command that signs in. Built field by field: the
// copies a braced list makes would keep the password, and nothing wipes them.
Form signIn(const char* cmd, const std::string& user, const std::string& password) {
  Form form;
  form.reserve(7);
  form.emplace_back("cmd", cmd);
  form.emplace_back("username", user);
  form.emplace_back("password", password);
  return form;
}

// Runs one exchange, wipes the form and prints the line `lineFor` makes of
// the reply, or the exchange's failure line. A body that is not a JSON
// object has one too: after a failed sign-in, silence would read as success.
template <typename LineFor>
void run(Form& form, LineFor lineFor) {
  Result<json::Object> reply = postCommand(form);
  for (auto& field : form) wipe(field.second);
  printLine(reply.ok() ? lineFor(reply.value()) : reply.failure());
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
  Form form = signIn("open", user, password);
  form.insert(
      form.end(),
      {{"iprange", global ? "fee" : "free"}, {"ip", ""}, {"lang", "en"}, {"app", "1.0"}});
  run(form, connectLine);
}

void close() {
  Form form = {{"cmd", "close"}, {"lang", "en"}};
  run(form, [](const json::Object& reply) { return closeLine(reply, "Disconnected!"); });
}

void closeAll(const std::string& user, const std::string& password) {
  Form form = signIn("closeall", user, password);
  form.emplace_back("lang", "en");
  run(form, [](const json::Object& reply) {
    return closeLine(reply, "All connections disconnected!");
  });
}

}  // namespace gateway
