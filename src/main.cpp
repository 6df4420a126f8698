#include <framework/launch.h>

#include "lib/run.h"

int main(int argc, char** argv) {
  framework::keep_launch_arguments(argc, argv);
  wobbin::run();
}
