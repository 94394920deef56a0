/* Drawing of the viewer (filled in with the viewer). */
#include "palm/palm_api.h"
