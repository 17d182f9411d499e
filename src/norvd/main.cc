// norvd: the Norv node.
#include <cstdio>

#include "norvd/version.h"

int main() {
  std::printf("norvd %s\n", norv::norvd::kVersion);
  return 0;
}
