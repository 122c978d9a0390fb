/* Sets the system clock from the real-time clock, as hwclock -s does, with a 64-bit time_t.
 * The device's kernel leaves the clock at 1970 when the real-time clock reads past 2038
 * (RTC_HCTOSYS_TIME32_LIMIT), and busybox's hwclock, built with a 32-bit time_t, cannot set
 * such a time either. Prints the time it set, in UTC. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int main(void)
{
    struct rtc_time rtc;
    int fd = open("/dev/rtc0", O_RDONLY);
    if (fd < 0 || ioctl(fd, RTC_RD_TIME, &rtc) != 0) {
        perror("rtc_clock: /dev/rtc0");
        return 1;
    }
    close(fd);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_sec = rtc.tm_sec;
    tm.tm_min = rtc.tm_min;
    tm.tm_hour = rtc.tm_hour;
    tm.tm_mday = rtc.tm_mday;
    tm.tm_mon = rtc.tm_mon;
    tm.tm_year = rtc.tm_year;
    struct timespec now = {timegm(&tm), 0};
    if (now.tv_sec == (time_t)-1 || clock_settime(CLOCK_REALTIME, &now) != 0) {
        perror("rtc_clock: clock_settime");
        return 1;
    }
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime(&now.tv_sec));
    printf("%s\n", text);
    return 0;
}
