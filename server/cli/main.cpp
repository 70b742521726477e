// velumar-seal-server: the seal server pages and the control talk to, and
// the administrator's commands on its database.
#include <cstring>
#include <iostream>

#include "server/cli/cli.h"

namespace velumar::server::cli {
namespace {

// Parse accepts these for each command, so a Command's own valueOptions need not list them.
const std::set<std::string> kCommonValues = {"--db", "--db-password-file"};

void PrintOverview(const std::vector<Command>& commands) {
  std::cout << "usage: velumar-seal-server COMMAND [ARGS] [--db URL] [--db-password-file F]\n\n"
               "The database is --db URL, else $VELUMAR_SEAL_DB, else\n"
               "sqlite:$XDG_DATA_HOME/velumar/seal-server.db. URLs: sqlite:PATH,\n"
               "postgresql://USER@HOST:PORT/DB (password from --db-password-file or PGPASSFILE).\n\n"
               "Commands (each has --help):\n";
  for (const Command& c : commands) {
    std::cout << "  " << c.words;
    // Pads the name to 14 columns: "serve" has 5 characters and gets 9 spaces. A longer name gets
    // no padding, but the two spaces printed next still part it from its summary.
    for (size_t i = c.words.size(); i < 14; ++i) std::cout << ' ';
    std::cout << "  " << c.summary << "\n";
  }
}

void PrintHelp(const Command& c) {
  std::cout << "usage: " << c.usage << "\n\n" << c.summary << ".\n";
  if (!c.valueOptions.empty() || !c.flagOptions.empty()) {
    std::cout << "\nOptions:";
    for (const std::string& o : c.valueOptions) std::cout << " " << o << " VALUE";
    for (const std::string& o : c.flagOptions) std::cout << " " << o;
    std::cout << "\n";
  }
  std::cout << "Every command also takes --db URL and --db-password-file F.\n";
}

// Sorts the words from argv[first] on into args; options and positional words may be mixed.
// Returns 0 when the command may run, otherwise the status its caller must exit with. A word with
// a single dash, other than "-h", counts as positional.
int Parse(const Command& c, int argc, char** argv, int first, Args& args) {
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    // Help ends the process as soon as the loop reaches it, before the argument count is checked,
    // so "probe --help" works without an address. An error in an earlier word is reported first.
    if (word == "--help" || word == "-h") {
      PrintHelp(c);
      std::exit(0);
    }
    if (word.starts_with("--")) {
      std::string value;
      bool inlineValue = false;
      // Only the first "=" splits, so a value may hold more of them: "--db=x?a=b" gives "--db" and
      // "x?a=b".
      if (size_t eq = word.find('='); eq != std::string::npos) {
        value = word.substr(eq + 1);
        word = word.substr(0, eq);
        inlineValue = true;
      }
      if (c.valueOptions.count(word) || kCommonValues.count(word)) {
        if (!inlineValue) {
          if (i + 1 >= argc) return UsageError(c, word + " needs a value");
          // The next word is taken whatever it looks like, even if it starts with "--"; advancing
          // i keeps the loop from reading it again.
          value = argv[++i];
        }
        if (args.values.count(word)) return UsageError(c, word + " is given twice");
        args.values[word] = value;
      } else if (c.flagOptions.count(word) && !inlineValue) {
        // Unlike a value option, a flag may be repeated. One written as "--flag=x" doesn't get
        // here and is reported as unknown.
        args.flags.insert(word);
      } else {
        return UsageError(c, "unknown option " + word);
      }
    } else {
      args.positional.push_back(word);
    }
  }
  // Both bounds are inclusive. Commands rely on this check: probe allows exactly one positional
  // word, so RunProbe reads positional[0] without testing.
  if (args.positional.size() < c.minPositional || args.positional.size() > c.maxPositional) {
    return UsageError(c, "wrong number of arguments");
  }
  return 0;
}

std::vector<Command> AllCommands() {
  std::vector<Command> commands = AdminCommands();
  // Placing serve second needs AdminCommands() to return at least one command. The order of this
  // list is the order PrintOverview prints.
  commands.insert(
      commands.begin() + 1,
      {"serve",
       "velumar-seal-server serve [--listen HOST:PORT] [--base /] [--suffix .jsp] "
       "[--tls-cert F --tls-key F] [--allow-plain-http] [--port-file F] [--log F] ...",
       "answer the control's and pages' requests over HTTP",
       {"--listen", "--base", "--suffix", "--tls-cert", "--tls-key", "--port-file", "--log",
        "--max-body", "--rate", "--burst", "--max-connections", "--max-connections-per-ip",
        "--timeout", "--code-page", "--pfx-login-minutes", "--threads"},
       {"--allow-plain-http", "--show-without-key", "--serve-pfx"},
       0,
       0,
       RunServe});
  commands.push_back(
      {"probe",
       "velumar-seal-server probe ADDRESS [--suffix S] [--user U --password-file F] "
       "[--key-sn SN [--key-dn DN]] [--doc-id ID] [--remote-id ID] [--cert-user U] "
       "[--ca-file F]",
       "run the control's requests against a server (login, key check, seal list with each "
       "seal fetched and decoded, document, page seals, certificate) and print what each "
       "reply meant as JSON; exit 0 when every step succeeded",
       {"--suffix", "--user", "--password-file", "--key-sn", "--key-dn", "--doc-id",
        "--remote-id", "--cert-user", "--ca-file"},
       {},
       1,
       1,
       RunProbe});
  return commands;
}

int Main(int argc, char** argv) {
  std::vector<Command> commands = AllCommands();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintOverview(commands);
    // Asking for help is a success, while giving no command prints the same text but exits with 2.
    return argc < 2 ? 2 : 0;
  }
  // Points into `commands`, which must stay alive and unmodified until run returns.
  const Command* chosen = nullptr;
  int first = 0;
  for (const Command& c : commands) {
    // A name with a space is matched against two arguments, so its own arguments start at argv[3]
    // rather than argv[2]. The loop doesn't stop at a match, so if two entries fit, the later one
    // wins.
    size_t space = c.words.find(' ');
    if (space == std::string::npos) {
      if (c.words == argv[1]) {
        chosen = &c;
        first = 2;
      }
    } else if (argc >= 3 && c.words.substr(0, space) == argv[1] &&
               c.words.substr(space + 1) == argv[2]) {
      chosen = &c;
      first = 3;
    }
  }
  if (!chosen) {
    std::cerr << "velumar-seal-server: unknown command";
    // Shows at most two words, the longest form a command name is matched in.
    for (int i = 1; i < argc && i < 3; ++i) std::cerr << " " << argv[i];
    std::cerr << " (see --help)\n";
    return 2;
  }
  Args args;
  if (int status = Parse(*chosen, argc, argv, first, args); status != 0) return status;
  return chosen->run(args);
}

}  // namespace
}  // namespace velumar::server::cli

int main(int argc, char** argv) {
  try {
    return velumar::server::cli::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "velumar-seal-server: " << e.what() << "\n";
    return 1;
  }
}
