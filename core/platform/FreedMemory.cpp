#include "core/platform/FreedMemory.h"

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
