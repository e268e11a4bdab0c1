#include "core/platform/FreedMemory.h"

// A C library header first: __GLIBC__ is defined by the C library's own
// headers, so without one the test below is false and nothing is released.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavelo {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tavelo
