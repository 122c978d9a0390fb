/* The lock primitives of the store: System V semaphore sets of one semaphore, used as
 * mutual-exclusion locks between the receiver daemon and the endpoint processes. */
#ifndef COMMN_SEMAPHORE_H
#define COMMN_SEMAPHORE_H

#include <sys/types.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The argument of semctl; the system headers leave it to the caller. Only val is used. */
union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

/* Sets semaphore 0 of the set to init_value. 0, or 1 after logging "Initialize semaphore: "
 * and the error's text, as perror would. */
int init_semaphore(int sem_id, int init_value);

/* Removes the set. 0, or -1 after logging "Delete smaphore: " and the error's text. */
int del_semaphore(int sem_id);

/* Takes the lock (subtract 1, SEM_UNDO), waiting as long as it is held. A wait cut short by a
 * signal is resumed. 0, or -1 after logging "P operation: " and the error's text: the caller
 * then does not hold it. */
int semaphore_p(int sem_id);

/* Takes the lock like semaphore_p, but waits at most wait_ms milliseconds. 0 when taken; -1
 * when not, after one line on standard error that starts with `lost` (who lost which lock)
 * and says why: the set is gone or unusable ("P operation: " and the error's text), or the
 * wait ran out (errno EAGAIN; the line says so when the set was never operated on, the mark of
 * a set whose creator died before giving it its value). */
int semaphore_p_timed(int sem_id, long wait_ms, const char *lost);

/* Releases the lock (add 1, SEM_UNDO). 0, or -1 after logging "V operation: " and the error's
 * text. */
int semaphore_v(int sem_id);

#ifdef __cplusplus
}
#endif

#endif
