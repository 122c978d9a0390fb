/* The shared records as a program hands them to the frame, and the outcome of a change the
 * store announced: the frame's one meeting point with the store. */
#ifndef REQUEST_RECORDS_H
#define REQUEST_RECORDS_H

#include "change.h"
#include "request.h"

namespace cgi {

/* Attached before the header line (a failure leaves no output at all) or after it (the
 * header block and no body). */
extern const Records records_before_header;
extern const Records records_after_header;

/* Done, or what failed and the operation or entry it concerns. */
Outcome outcome_of(CHANGE_RESULT result, const ConfigChange &change);

} // namespace cgi

#endif
