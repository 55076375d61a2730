/* The floor of a read-back cycle: a plain C loop doing the exchanges of one endless step
 * (KTR-720N, three outputs, delay 0, Meas. 0) and writing one CSV row per cycle, flushed
 * per row. It ends on SIGINT/SIGTERM after switching the outputs off.
 *
 *   floor_loop gpib ADDR CSV           (libgpib.so.0 by dlopen: ibdev, ibwrt, 1 ms, ibrd)
 *   floor_loop serial PATH RBACK CSV   (the tty at PATH: purge, write, RBACK ms, read)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* The handler only sets this flag, which is all it can safely do at any moment. The main loop and
   sleepMs poll it, and the switch-off runs in main after the loop. */
static volatile sig_atomic_t stopping = 0;
static void onSignal(int sig) { (void)sig; stopping = 1; }

typedef int (*ibdev_t)(int, int, int, int, int, int);
typedef int (*ibwrt_t)(int, const void *, long);
typedef int (*ibrd_t)(int, void *, long);
typedef int (*ibonl_t)(int, int);
typedef int (*ibsta_t)(void);
typedef long (*ibcntl_t)(void);

static ibdev_t p_ibdev;
static ibwrt_t p_ibwrt;
static ibrd_t p_ibrd;
static ibonl_t p_ibonl;
static ibsta_t p_ibsta;
static ibcntl_t p_ibcntl;
/* Stays -1 in serial mode, and main tests it at exit to decide whether there is a GPIB descriptor
   to release. */
static int ud = -1;
static int fd = -1;
static int rbackMs = 200;

static void sleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    /* On a signal nanosleep stores the time left in ts, so the loop resumes with the remainder
       rather than the full wait. Once stopping is set, an interrupted wait ends early. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stopping) {
    }
}

/* One exchange; the reply (query) into buf, its length returned; -1 on failure. */
static int gpibExchange(const char *cmd, int query, char *buf, int size)
{
    p_ibwrt(ud, cmd, (long)strlen(cmd));
    /* The status belongs to the latest library call, so it is read before any other call can
       replace it. */
    if (p_ibsta() & 0x8000)
        return -1;
    if (!query)
        return 0;
    sleepMs(1);
    /* One byte is held back for the terminator written at buf[n]. */
    p_ibrd(ud, buf, size - 1);
    if (p_ibsta() & 0x8000)
        return -1;
    long n = p_ibcntl();
    if (n < 0)
        n = 0;
    buf[n] = '\0';
    return (int)n;
}

static int serialExchange(const char *cmd, int query, char *buf, int size)
{
    char line[128];
    const int len = snprintf(line, sizeof line, "%s\r\n", cmd);
    /* Drops input not yet read, so a late answer to an earlier command is not taken for this
       one's. */
    tcflush(fd, TCIFLUSH);
    if (write(fd, line, (size_t)len) != len)
        return -1;
    /* Commands without a reply wait too, which keeps the next command from following at once. */
    sleepMs(rbackMs);
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0)
        return -1;
    if (!query || waiting <= 0)
        return 0;
    if (waiting > size - 1)
        waiting = size - 1;
    /* Asks for no more than has already arrived, so the read does not block waiting for more. */
    const ssize_t n = read(fd, buf, (size_t)waiting);
    if (n < 0)
        return -1;
    buf[n] = '\0';
    return (int)n;
}

/* Set once by main from the mode word; the cycle below is then the same for both transports. */
static int (*exchange)(const char *, int, char *, int);

/* The number of a reply such as "5.00V": the text without its unit. */
static double replyNumber(const char *reply, int ok)
{
    /* A failed exchange becomes NaN, so the row cannot show it as a measured 0. */
    if (!ok)
        return 0.0 / 0.0;
    char *end = NULL;
    /* strtod stops at the unit: "5.00V" gives 5.0 with end at the "V". If end has not moved there
       was no number, and the result is NaN. */
    const double v = strtod(reply, &end);
    return end == reply ? 0.0 / 0.0 : v;
}

int main(int argc, char **argv)
{
    const char *csvPath = NULL;
    if (argc == 4 && !strcmp(argv[1], "gpib")) {
        void *lib = dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fprintf(stderr, "floor_loop: %s\n", dlerror());
            return 2;
        }
        p_ibdev = (ibdev_t)dlsym(lib, "ibdev");
        p_ibwrt = (ibwrt_t)dlsym(lib, "ibwrt");
        p_ibrd = (ibrd_t)dlsym(lib, "ibrd");
        p_ibonl = (ibonl_t)dlsym(lib, "ibonl");
        p_ibsta = (ibsta_t)dlsym(lib, "ThreadIbsta");
        p_ibcntl = (ibcntl_t)dlsym(lib, "ThreadIbcntl");
        if (!p_ibdev || !p_ibwrt || !p_ibrd || !p_ibonl || !p_ibsta || !p_ibcntl) {
            fprintf(stderr, "floor_loop: entry point missing\n");
            return 2;
        }
        ud = p_ibdev(0, atoi(argv[2]), 0, 11, 1, 0);
        if (ud < 0) {
            fprintf(stderr, "floor_loop: ibdev failed\n");
            return 2;
        }
        exchange = gpibExchange;
        csvPath = argv[3];
    } else if (argc == 5 && !strcmp(argv[1], "serial")) {
        fd = open(argv[2], O_RDWR | O_NOCTTY);
        if (fd < 0) {
            perror("floor_loop: open");
            return 2;
        }
        struct termios t;
        tcgetattr(fd, &t);
        /* Raw mode turns off echo, line buffering and CR/LF translation, so bytes pass unchanged. */
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &t);
        rbackMs = atoi(argv[3]);
        exchange = serialExchange;
        csvPath = argv[4];
    } else {
        fprintf(stderr, "usage: floor_loop gpib ADDR CSV | floor_loop serial PATH RBACK CSV\n");
        return 2;
    }
    FILE *csv = fopen(csvPath, "w");
    if (!csv) {
        perror("floor_loop: csv");
        return 2;
    }
    /* Installed before the outputs go on, so a signal from here on still leads to the switch-off
       below. */
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    fputs("time,elapsed_s,loop,step,vout1,iout1,vout2,iout2,vout3,iout3,verdict,failed\r\n", csv);
    fflush(csv);

    char reply[4096];
    exchange("VSET1 5.00;ISET1 1.000;OUT1 1;VSET2 5.00;ISET2 1.000;OUT2 1;VSET3 5.00;ISET3 1.000;OUT3 1;", 0,
             reply, sizeof reply);
    struct timespec t0;
    /* Taken after the setup exchange, so elapsed_s leaves that out. */
    clock_gettime(CLOCK_MONOTONIC, &t0);
    static const char *const queries[6] = {"VOUT1?;", "IOUT1?;", "VOUT2?;", "IOUT2?;", "VOUT3?;", "IOUT3?;"};
    while (!stopping) {
        double value[6];
        /* The order of queries matches the CSV columns. A stop request is tested only between
           cycles, so a started row is still written. */
        for (int q = 0; q < 6; ++q)
            value[q] = replyNumber(reply, exchange(queries[q], 1, reply, sizeof reply) >= 0);
        struct timespec now, mono;
        clock_gettime(CLOCK_REALTIME, &now);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        struct tm local;
        localtime_r(&now.tv_sec, &local);
        char stamp[32], zone[8];
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
        strftime(zone, sizeof zone, "%z", &local);
        /* The nanosecond part may be negative and still sums correctly: from 10.9 s to 12.1 s is 2
           - 0.8 = 1.2. */
        const double elapsed = (double)(mono.tv_sec - t0.tv_sec) + (double)(mono.tv_nsec - t0.tv_nsec) / 1e9;
        /* The zone "+0200" is split to print "+02:00", and milliseconds are cut, not rounded. Loop
           and step are constantly 1; verdict and failed stay empty. */
        fprintf(csv, "%s.%03ld%.3s:%s,%.3f,1,1,%.2f,%.3f,%.2f,%.3f,%.2f,%.3f,,\r\n", stamp, now.tv_nsec / 1000000L,
                zone, zone + 3, elapsed, value[0], value[1], value[2], value[3], value[4], value[5]);
        fflush(csv);
    }
    exchange("OUT1 0;OUT2 0;OUT3 0;", 0, reply, sizeof reply);
    fclose(csv);
    if (ud >= 0)
        p_ibonl(ud, 0);
    return 0;
}
