// Dispatch on the command word, and the usage text.
#include "norvctl/dispatch.h"

#include <fmt/format.h>

#include <cstdio>

#include "norvctl/commands.h"

namespace norv::norvctl {

// Turns the command line into one call: Main looks up the first argument in this table, settles
// the output form and runs the function found on the remaining arguments. The table is the only
// link between a word and its function, so a new command needs an entry here, while the usage text
// is kept by hand apart from it. A command reports failure by ending the process itself, so coming
// back to Main means success.
const std::map<std::string, commandFunc, std::less<>> commands = {
    {"keygen", &keygen},   {"addr", &addr},       {"network", &network},
    {"balance", &balance}, {"status", &status},   {"peers", &peers},
    {"send", &send},       {"proof", &proof},     {"verify", &verifyProof},
    {"receipt", &receipt}, {"tx", &tx},           {"passwd", &passwd},
    {"stamp", &stamp},     {"history", &history}, {"broadcast", &broadcast},
};

std::string UsageText() {
  return "Norv Control CLI\n"
         "\n"
         "Usage:\n"
         "  norvctl <command> [options]\n"
         "\n"
         "Commands:\n"
         "  network  Show network and peer health\n"
         "  keygen   Create a wallet key\n"
         "  addr     Show a wallet address\n"
         "  balance  Show wallet or address balance\n"
         "  status   Show local node status\n"
         "  peers    Show connected peers\n"
         "  send     Send NORV\n"
         "  proof    Submit a proof transaction\n"
         "  verify   Verify a file against a Norv proof\n"
         "\n"
         "Examples:\n"
         "  norvctl network\n"
         "  norvctl keygen\n"
         "  norvctl addr\n"
         "  norvctl balance\n"
         "  norvctl status\n"
         "  norvctl peers\n"
         "  norvctl send -to ADDRESS -amt 1\n"
         "  norvctl proof -file FILE\n"
         "  norvctl verify -file FILE -tx TXHASH\n";
}

void usage() { fmt::print("{}", UsageText()); }

int Main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 0;
  }
  std::string word = argv[1];
  auto it = commands.find(word);
  if (it == commands.end()) {
    fmt::print("unknown command: {}\n\n", word);
    usage();
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // Set before the command parses its options, so that an error in those options can already be
  // reported in the form asked for.
  SetJsonOutput(WantsJson(args));
  it->second(args);
  return 0;
}

}  // namespace norv::norvctl
