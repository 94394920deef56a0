#ifndef HELPER_H
#define HELPER_H
/* The on-device helper: one action per call from the desktop. */

#include "hh/helper_proto.h"
#include "palm/palm_api.h"

/* Answer room an action needs (0: none), before it is allocated. */
UInt32 HelperAnswerRoom(const hh_request* req);
/* A smaller room to try when that much memory is not free (0: none). */
UInt32 HelperSmallerRoom(const hh_request* req, UInt32 room);

/* The card actions, with the handheld's card file system. */
Err CardPerform(const hh_request* req, hh_writer* answer);
/* The answer a failed action still owes (the listing's header). */
void CardFailedAnswer(const hh_request* req, hh_writer* answer);

/* The ROM actions. */
Err RomPerform(const hh_request* req, hh_writer* answer);

#endif
