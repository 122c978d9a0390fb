/* The records with either choice of time_t on a 32-bit target: this unit compiles once with
 * 64-bit time and once with the C library's default, and the layout checks in the headers must
 * hold both times, so a daemon built either way shares the records with the programs. The
 * checks below make sure each compile got the choice it asked for. */
#include "sharememory.h"

#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>

#if defined(EXPECT_TIME_BITS_64)
RECORD_ASSERT(sizeof(time_t) == 8, "64-bit time_t");
RECORD_ASSERT(sizeof(off_t) == 8, "64-bit off_t");
#elif defined(EXPECT_TIME_BITS_DEFAULT)
RECORD_ASSERT(sizeof(time_t) == sizeof(long), "the C library's default time_t");
#else
#error "built without a choice of time_t"
#endif
