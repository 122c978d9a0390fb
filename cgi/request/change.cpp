/*
 * Carries out the two halves of a Change on the shared records. write_change waits for an idle
 * mailbox before it writes, so nothing is written that cannot soon be posted. post_change posts
 * the operation and logs it, or, when the post fails, swaps the written value back for the one
 * read.
 */
#include "change.h"

namespace cgi {

Outcome write_change(const Change &change, const void *after)
{
    if (WaitMonitorOperateIdle() != 0)
        return failure("the mailbox stayed busy, nothing changed",
                       OperateEntryName(change.operation));
    if (SetReceiverConfigParaToShareMemory(change.entry, const_cast<void *>(after)) != 0)
        return failure("not written", change.record);
    return done;
}

Outcome post_change(const Change &change, const void *before, const void *after)
{
    if (PostMonitorOperate(change.operation) == 0) {
        log_change(change.record, change.operation);
        return done;
    }
    const ConfigSwap put_back = {static_cast<uint8_t>(change.entry), after, before};
    SwapReceiverConfigParaInShareMemory(&put_back, 1);
    return failure("the mailbox stayed busy, change put back", OperateEntryName(change.operation));
}

} // namespace cgi
