// morwick-sim: runs scenarios on the simulated handset.
#include "morwick-sim/cli.h"

int main(int argc, char** argv) {
  morwick::tool::InstallTerminateHandler();
  return morwick::tool::Main(argc, argv);
}
