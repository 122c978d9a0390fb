/*
 * Writes one configuration entry into the shared record, then posts its operation to the receiver
 * daemon's mailbox, in that order. The write first waits for an idle mailbox. When the post fails,
 * the write is undone through a compare-and-swap on the entry.
 */
#include "change.h"

#include <cerrno>
#include <cstdio>

CHANGE_RESULT WriteConfigChange(const ConfigChange *change, const void *after)
{
    if (WaitMonitorOperateIdle() != 0)
        return CHANGE_BUSY;
    if (SetReceiverConfigParaToShareMemory(change->entry, const_cast<void *>(after)) != 0)
        return CHANGE_NOT_WRITTEN;
    return CHANGE_DONE;
}

CHANGE_RESULT PostConfigChange(const ConfigChange *change, const void *before, const void *after)
{
    if (PostMonitorOperate(change->operation) == 0) {
        LogChange(change->name, change->operation);
        return CHANGE_DONE;
    }
    // The swap compares the entry with after and writes before, so it leaves an entry that the
    // daemon or another request changed since; CHANGE_PUT_BACK is returned either way.
    const ConfigSwap put_back = {static_cast<uint8_t>(change->entry), after, before};
    SwapReceiverConfigParaInShareMemory(&put_back, 1);
    return CHANGE_PUT_BACK;
}

CHANGE_RESULT AnnounceConfigChange(const ConfigChange *change, const void *before,
                                   const void *after)
{
    const CHANGE_RESULT written = WriteConfigChange(change, after);
    return written != CHANGE_DONE ? written : PostConfigChange(change, before, after);
}

void LogChange(const char *what, OPERATE_ENTRY operation)
{
    const char *posted = OperateEntryName(operation);
    // An operation that OperateEntryName cannot name is logged like ENTRY_NULL_OP, without the
    // posted part.
    if (operation == ENTRY_NULL_OP || posted == nullptr)
        fprintf(stderr, "%s: changed %s\n", program_invocation_short_name, what);
    else
        fprintf(stderr, "%s: changed %s, posted %s\n", program_invocation_short_name, what, posted);
}
