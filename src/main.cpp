#include "lib/run.h"

int main() { wobbin::run(); }
