// releaseFreedMemory: hands the memory the allocator holds free back to the
// system. Dropping a large list (a full reload of 100,000 documents, a CSV
// export) leaves the allocator's arenas full of free pages that it would
// otherwise keep for the life of the process.
//
// Thread contract: any thread; it may take some milliseconds in a large
// heap, so the GUI thread hands it to a worker.
#pragma once

namespace tavelo {

void releaseFreedMemory();

}  // namespace tavelo
