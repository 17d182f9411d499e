// norvd: the Norv node.
#include <string>
#include <vector>

#include "norvd/startup.h"

int main(int argc, char** argv) {
  return norv::norvd::Main(std::vector<std::string>(argv, argv + argc));
}
