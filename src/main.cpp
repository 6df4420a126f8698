#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <framework/launch.h>

#include "app/run.h"
#include "context/asset_table.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // The web engine's processes inherit these; a value the user set is kept. A skin sheet is
  // decoded whole in the pages' process for a moment each time cells are cut from it (11 MiB for
  // 1536 x 1872); glibc otherwise raises its mmap threshold past such a block once one is freed,
  // and keeps every later one in a heap it never gives back. Blocks of 4 MiB and more are mapped
  // and returned on free; the windows' own buffers are smaller and stay in the heap.
  setenv("MALLOC_MMAP_THRESHOLD_", "4194304", 0);
  // The engine runs dozens of threads and glibc gives each busy one an arena of its own: 34 of
  // them held 9 MiB of freed memory in this process. Two arenas cost no measurable CPU here.
  // glibc read its variables at the first allocation, before main, so this process is told too.
  if (!std::getenv("MALLOC_ARENA_MAX")) {
    setenv("MALLOC_ARENA_MAX", "2", 0);
    mallopt(M_ARENA_MAX, 2);
  }
#endif
  framework::keep_launch_arguments(argc, argv);
  wobbin::run(wobbin_asset_table());
}
