// The lock over the blocks of the process's log output, by its old name.
#ifndef STRFMT_OUTPUT_LOCK_H_
#define STRFMT_OUTPUT_LOCK_H_

#include "textbase/output_lock.h"

namespace strfmt {

// textbase::StdoutBlockMutex(), the one lock over standard output's blocks,
// for the callers not yet switched to textbase/output_lock.h.
using textbase::StdoutBlockMutex;

}  // namespace strfmt

#endif  // STRFMT_OUTPUT_LOCK_H_
