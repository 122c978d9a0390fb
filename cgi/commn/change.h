/* The store's way to announce a change of one configuration entry to the receiver daemon. The
 * entry is written only once the mailbox is idle, so the post that follows rarely has to wait;
 * when the post cannot be made, the copy that was read is put back, unless the entry has
 * changed since (the daemon or another request), so the record never keeps a change nobody
 * announced. A change that was posted leaves one line on standard error. */
#ifndef COMMN_CHANGE_H
#define COMMN_CHANGE_H

#include "sharememory.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What is changed and announced: the entry, its name for the log line, the operation. */
typedef struct {
    CONFIG_ENTRY entry;
    const char *name;
    OPERATE_ENTRY operation;
} ConfigChange;

typedef enum {
    CHANGE_DONE = 0,
    CHANGE_BUSY = 1,        /* the mailbox stayed busy: nothing was written */
    CHANGE_NOT_WRITTEN = 2, /* the entry's lock was lost: nothing was written */
    CHANGE_PUT_BACK = 3     /* written, but the post failed: the entry read was put back */
} CHANGE_RESULT;

/* Waits for an idle mailbox, then writes `after`. */
CHANGE_RESULT WriteConfigChange(const ConfigChange *change, const void *after);

/* Posts the operation for the change written by WriteConfigChange; when that fails, `before`
 * (the entry as read) is put back if the entry still holds `after`. */
CHANGE_RESULT PostConfigChange(const ConfigChange *change, const void *before, const void *after);

/* Both, for a change that needs nothing between writing and posting. */
CHANGE_RESULT AnnounceConfigChange(const ConfigChange *change, const void *before,
                                   const void *after);

/* The line a stored change leaves on standard error: "PROGRAM: changed WHAT", and ", posted
 * OPERATION" unless operation is ENTRY_NULL_OP. Never a value. */
void LogChange(const char *what, OPERATE_ENTRY operation);

#ifdef __cplusplus
}
#endif

#endif
