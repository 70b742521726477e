/*
 * Checks the two sources of the agent's settings: the command line and the "agent" section of
 * agent.ini in the user's settings store. The command-line tests go through Parse and look at the
 * returned ArgumentsResult, the filled structs and the error text. The settings-file test writes
 * through a store, reads back with ReadSettingsFile, and blanks its keys at the end because the
 * store outlives the AgentSettings object.
 */
#include "agent/agent_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumar::agent {
namespace {

ArgumentsResult Parse(std::vector<const char*> args, AgentSettings& s, WorkerArguments& w,
                      std::string& error) {
  // ParseArguments takes argc and argv as main gets them, so a program name has to stand before
  // the first option. args is a by-value copy, and the caller's row stays as it was.
  args.insert(args.begin(), "velumar-agent");
  return ParseArguments(static_cast<int>(args.size()), args.data(), s, w, error);
}

TEST(AgentSettings, CommandLineOverDefaults) {
  AgentSettings s;
  WorkerArguments w;
  std::string error;
  EXPECT_EQ(s.port, 27581);
  EXPECT_EQ(s.originsFile, "/etc/velumar/agent-origins");
  ASSERT_EQ(Parse({"--port", "0", "--port-file", "p", "--origins", "o", "--scripted-user",
                   "--idle-seconds", "5", "--session-memory-mb", "2", "--max-connections", "64",
                   "--max-sessions", "9", "--max-sessions-per-origin", "4", "--max-body-mb", "3"},
                  s, w, error),
            ArgumentsResult::Run)
      << error;
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.portFile, "p");
  EXPECT_EQ(s.originsFile, "o");
  EXPECT_TRUE(s.scriptedUser);
  EXPECT_EQ(s.idleSeconds, 5u);
  // The option counts megabytes and the field bytes: 2 shifted left by 20 is 2097152.
  EXPECT_EQ(s.sessionMemory, size_t{2} << 20);
  EXPECT_EQ(s.maxConnections, 64u);
  EXPECT_EQ(s.maxSessions, 9u);
  EXPECT_EQ(s.maxOriginSessions, 4u);
  EXPECT_EQ(s.maxBody, size_t{3} << 20);
}

TEST(AgentSettings, RefusesBadArguments) {
  // 65536 is one more than a 16-bit port can hold. A worker descriptor needs an origin beside it,
  // and check-peer-uid is refused here although the settings file may set it.
  const std::vector<std::vector<const char*>> rows = {
      {"--port"},           {"--port", "65536"},       {"--port", "-1"},
      {"--port", "12x"},    {"--idle-seconds", "0"},   {"--max-connections", "1"},
      {"--bogus"},          {"--worker-fd", "3"},      {"--worker-fd", "x", "--worker-origin", "o"},
      {"--check-peer-uid", "0"},
  };
  for (const auto& row : rows) {
    AgentSettings s;
    WorkerArguments w;
    std::string error;
    EXPECT_EQ(Parse(row, s, w, error), ArgumentsResult::Error) << row[0];
    EXPECT_FALSE(error.empty());
  }
  AgentSettings s;
  WorkerArguments w;
  std::string error;
  // Help is the result even after a valid option.
  EXPECT_EQ(Parse({"--port", "1", "--help"}, s, w, error), ArgumentsResult::Help);
  EXPECT_EQ(Parse({"--worker-fd", "3", "--worker-origin", "https://a.example"}, s, w, error),
            ArgumentsResult::Worker);
  EXPECT_EQ(w.fd, 3);
  EXPECT_EQ(w.origin, "https://a.example");
}

TEST(AgentSettings, TheSettingsFileGivesDefaults) {
  std::unique_ptr<settings::SettingsStore> store = settings::OpenUserSettingsStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->WriteProfileString("agent.ini", "agent", "port", "30000"));
  ASSERT_TRUE(store->WriteProfileString("agent.ini", "agent", "idle-seconds", "60"));
  ASSERT_TRUE(store->WriteProfileString("agent.ini", "agent", "check-peer-uid", "0"));
  ASSERT_TRUE(store->WriteProfileString("agent.ini", "agent", "max-sessions", "lots"));
  AgentSettings s;
  std::vector<std::string> problems;
  ReadSettingsFile(*store, s, problems);
  EXPECT_EQ(s.port, 30000);
  EXPECT_EQ(s.idleSeconds, 60u);
  EXPECT_FALSE(s.checkPeerUid);
  // "lots" is not a number, so the default of 256 stays and the single problem names the key. The
  // three good keys still take effect.
  EXPECT_EQ(s.maxSessions, 256u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("max-sessions"), std::string::npos);
  for (const char* key : {"port", "idle-seconds", "check-peer-uid", "max-sessions"}) {
    store->WriteProfileString("agent.ini", "agent", key, "");
  }
}

}  // namespace
}  // namespace velumar::agent
