/*
 * Passes the process's arguments to AgentMain and exits with the status it returns.
 */
#include "agent/agent_main.h"

int main(int argc, char** argv) { return velumar::agent::AgentMain(argc, argv); }
