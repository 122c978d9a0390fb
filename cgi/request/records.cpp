/*
 * Defines the two attach orders a program may ask for, both using InitShareMemory, with
 * ShareMemoryLocksLost as the count the frame compares around the work. outcome_of turns a store's
 * CHANGE_RESULT into an Outcome whose texts match those of write_change and post_change.
 */
#include "records.h"

#include "sharememory.h"

namespace cgi {

const Records records_before_header = {Attach::before_header, InitShareMemory,
                                       ShareMemoryLocksLost};
const Records records_after_header = {Attach::after_header, InitShareMemory, ShareMemoryLocksLost};

Outcome outcome_of(CHANGE_RESULT result, const ConfigChange &change)
{
    switch (result) {
    case CHANGE_DONE:
        break;
    case CHANGE_BUSY:
        return failure("the mailbox stayed busy, nothing changed",
                       OperateEntryName(change.operation));
    case CHANGE_NOT_WRITTEN:
        return failure("not written", change.name);
    case CHANGE_PUT_BACK:
        return failure("the mailbox stayed busy, change put back",
                       OperateEntryName(change.operation));
    }
    // CHANGE_DONE, and any value outside the four cases, gives done.
    return done;
}

} // namespace cgi
