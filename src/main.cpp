#include <framework/launch.h>

#include "app/run.h"

int main(int argc, char** argv) {
  framework::keep_launch_arguments(argc, argv);
  wobbin::run();
}
