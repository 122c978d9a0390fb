/* A change of one configuration entry that the receiver daemon must be told of. The entry is
 * written only once the mailbox is idle, so the post that follows rarely has to wait; when the
 * post cannot be made, the copy that was read is put back, unless the entry has changed since
 * (the daemon or another request), so the record never keeps a change nobody announced. A
 * change that was posted leaves its line on standard error (cgi::log_change). */
#ifndef REQUEST_CHANGE_H
#define REQUEST_CHANGE_H

#include "request.h"
#include "sharememory.h"

namespace cgi {

/* What is changed and announced: the entry, its name for the log, the operation. */
struct Change {
    CONFIG_ENTRY entry;
    const char *record;
    OPERATE_ENTRY operation;
};

/* Waits for an idle mailbox, then writes `after`. On a failure nothing was written. */
Outcome write_change(const Change &change, const void *after);

/* Posts the operation for the change written by write_change. On a failure nothing was
 * posted, and `before` (the entry as read) is put back if the entry still holds `after`. */
Outcome post_change(const Change &change, const void *before, const void *after);

/* Both, for a change that needs nothing between writing and posting. */
inline Outcome announce_change(const Change &change, const void *before, const void *after)
{
    const Outcome written = write_change(change, after);
    return written.failed != nullptr ? written : post_change(change, before, after);
}

} // namespace cgi

#endif
