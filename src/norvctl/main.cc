// norvctl, the wallet and control program: one command per run.
#include "norvctl/dispatch.h"

int main(int argc, char** argv) { return norv::norvctl::Main(argc, argv); }
