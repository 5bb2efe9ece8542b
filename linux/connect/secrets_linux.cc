/*
 * Clears the process's dumpable attribute, which PR_GET_DUMPABLE then reports as 0.
 */
#include <sys/prctl.h>

#include "secrets.h"

namespace gateway {

void keepOutOfDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace gateway
