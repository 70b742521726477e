// The agent's program: the front, or a worker when started as one.
#pragma once

namespace velumar::agent {
int AgentMain(int argc, char** argv);
}
