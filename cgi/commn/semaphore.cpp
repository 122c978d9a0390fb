/*
 * Treats System V sets of one semaphore as locks. Every P and V is built by operation(), which
 * always sets SEM_UNDO, so the kernel gives back a lock whose holder dies. semaphore_p waits
 * without bound and resumes after signals. semaphore_p_timed measures one deadline on the
 * monotonic clock, so a wait that signals interrupt still ends on time. Each failure leaves a line
 * on standard error and returns -1.
 */
#include "semaphore.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace {

/* perror's line, written with calls every program imports already: a program binds each of
 * its imports at every start. */
void report(const char *what)
{
    fprintf(stderr, "%s: %s\n", what, strerror(errno));
}

struct sembuf operation(short delta)
{
    struct sembuf op = {};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    return op;
}

int step(int sem_id, short delta)
{
    struct sembuf op = operation(delta);
    int rc;
    do {
        rc = semop(sem_id, &op, 1);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* A set that was never operated on still has sem_otime 0; a lock that someone holds does not. */
bool never_operated(int sem_id)
{
    struct semid_ds info = {};
    union semun arg;
    arg.buf = &info;
    return semctl(sem_id, 0, IPC_STAT, arg) == 0 && info.sem_otime == 0;
}

} // namespace

int init_semaphore(int sem_id, int init_value)
{
    union semun arg;
    arg.val = init_value;
    if (semctl(sem_id, 0, SETVAL, arg) == -1) {
        report("Initialize semaphore");
        return 1;
    }
    return 0;
}

int del_semaphore(int sem_id)
{
    union semun arg;
    arg.val = 0;
    if (semctl(sem_id, 0, IPC_RMID, arg) == -1) {
        report("Delete smaphore");
        return -1;
    }
    return 0;
}

int semaphore_p(int sem_id)
{
    if (step(sem_id, -1) == -1) {
        report("P operation");
        return -1;
    }
    return 0;
}

int semaphore_p_timed(int sem_id, long wait_ms, const char *lost)
{
    struct sembuf op = operation(-1);
    // The product is taken in long long: 2000 ms gives 2 000 000 000 ns, which a 32-bit long
    // cannot hold.
    const long long deadline_ns = monotonic_ns() + wait_ms * 1000000LL;
    for (;;) {
        long long left_ns = deadline_ns - monotonic_ns();
        // A deadline already past still makes one semtimedop with a zero timeout, so a free lock
        // is taken rather than refused.
        if (left_ns < 0)
            left_ns = 0;
        timespec left = {static_cast<time_t>(left_ns / 1000000000LL),
                         static_cast<long>(left_ns % 1000000000LL)};
        if (semtimedop(sem_id, &op, 1, &left) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            fprintf(stderr, "%s: P operation: %s\n", lost, strerror(errno));
            return -1;
        }
        // EAGAIN is the timeout. never_operated tells a set left at 0 by a creator that died apart
        // from one that a live process holds.
        if (never_operated(sem_id))
            fprintf(stderr, "%s: P operation: semaphore set %d was never given its value\n", lost,
                    sem_id);
        else
            fprintf(stderr, "%s: P operation: semaphore set %d still held after %ld ms\n", lost,
                    sem_id, wait_ms);
        // fprintf and semctl may change errno, so EAGAIN is set again for the caller.
        errno = EAGAIN;
        return -1;
    }
}

int semaphore_v(int sem_id)
{
    if (step(sem_id, 1) == -1) {
        report("V operation");
        return -1;
    }
    return 0;
}
