/*
 * Feeds JSON reply texts through the real decoder and compares the lines connectLine and closeLine
 * make of them, without any exchange with a gateway. Each table row pairs a reply with its exact
 * line, so a change in wording, in the rule for "succ" or in how values turn into text shows up
 * here.
 */
#include "commands.h"

#include <gtest/gtest.h>

namespace {

// A text that does not decode fails the test but yields an empty object, so the remaining rows
// still run.
json::Object reply(const std::string& text) {
  std::optional<json::Object> object = json::decodeObject(text);
  EXPECT_TRUE(object.has_value()) << text;
  return object.value_or(json::Object());
}

struct Case {
  std::string reply, line;
};

// The rows also pin value text inside the line: 1e6 becomes 1e+06, and map keys come out sorted.
TEST(ConnectLine, Table) {
  const Case cases[] = {
      {R"({"succ":"ok","SCOPE":"international","IP":"10.0.0.7","CONNECTIONS":"2","BALANCE_EN":"12.50"})",
       "Connected! Type: international; IP: 10.0.0.7; Connections: 2; Balance: 12.50 "
       "RMB"},
      {R"({"succ":true})",
       "Connected! Type: NA; IP: NA; Connections: NA; Balance: NA RMB"},
      // Presence of "succ" decides, whatever its value, and beats "error".
      {R"({"succ":false,"error":"x","IP":"1.2.3.4"})",
       "Connected! Type: NA; IP: 1.2.3.4; Connections: NA; Balance: NA RMB"},
      {R"({"succ":null,"SCOPE":null,"CONNECTIONS":2,"BALANCE_EN":1e6,"IP":["a",1]})",
       "Connected! Type: NA; IP: [a 1]; Connections: 2; Balance: 1e+06 RMB"},
      {R"({"error":"wrong password"})", "wrong password"},
      {R"({"error":null})", "<nil>"},
      {R"({"error":404})", "404"},
      {R"({"error":{"b":2,"a":"x"}})", "map[a:x b:2]"},
      {R"({"Succ":1,"ERROR":2})", "Incorrect server response!"},
      {"{}", "Incorrect server response!"},
      {"null", "Incorrect server response!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gateway::connectLine(reply(c.reply)), c.line) << c.reply;
}

// Zero and the empty string still count as success, since only the key's presence matters.
TEST(CloseLine, Table) {
  const Case cases[] = {
      {R"({"succ":0})", "Disconnected!"},
      {R"({"succ":"","error":"e"})", "Disconnected!"},
      {R"({"error":"not online"})", "not online"},
      {R"({"error":[true,false]})", "[true false]"},
      {R"({"msg":"x"})", "Incorrect server response!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gateway::closeLine(reply(c.reply), "Disconnected!"), c.line) << c.reply;
  }
}

}  // namespace
