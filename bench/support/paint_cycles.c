/* Counts the program's paint cycles from outside: every image the X backing store sends by shared
 * memory passes xcb_shm_put_image; calls less than 2 ms apart belong to one cycle. The counts are kept
 * in a small file (QUILL_PAINT_COUNTS) that the bench reads at the start and the end of its window.
 * Built and preloaded by bench/program_music_load.sh; not part of the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

/* The few xcb types the hook needs, as libxcb declares them. */
typedef struct xcb_connection_t xcb_connection_t;
typedef struct {
    unsigned int sequence;
} xcb_void_cookie_t;
typedef uint32_t xcb_drawable_t, xcb_gcontext_t, xcb_shm_seg_t;

static volatile uint64_t* counts; /* [0] images, [1] cycles */
static uint64_t last;

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void open_counts(void) {
    const char* path = getenv("QUILL_PAINT_COUNTS");
    if (!path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, 16) != 0) return;
    void* p = mmap(0, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) counts = (volatile uint64_t*)p;
}

static void count(void) {
    static int opened;
    if (!opened) {
        opened = 1;
        open_counts();
    }
    if (!counts) return;
    uint64_t t = now_ns();
    counts[0]++;
    if (t - last > 2000000u) counts[1]++;
    last = t;
}

xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, uint16_t total_width,
                                    uint16_t total_height, uint16_t src_x, uint16_t src_y, uint16_t src_width,
                                    uint16_t src_height, int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                                    uint8_t send_event, xcb_shm_seg_t shmseg, uint32_t offset) {
    static xcb_void_cookie_t (*real)(xcb_connection_t*, xcb_drawable_t, xcb_gcontext_t, uint16_t, uint16_t, uint16_t,
                                     uint16_t, uint16_t, uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t,
                                     xcb_shm_seg_t, uint32_t);
    if (!real) {
        /* The platform plugin loads libxcb-shm privately: ask it by name when the next object has none. */
        void* shm = dlsym(RTLD_NEXT, "xcb_shm_put_image");
        if (!shm) {
            void* lib = dlopen("libxcb-shm.so.0", RTLD_LAZY | RTLD_NOLOAD);
            if (!lib) lib = dlopen("libxcb-shm.so.0", RTLD_LAZY);
            if (lib) shm = dlsym(lib, "xcb_shm_put_image");
        }
        real = (xcb_void_cookie_t(*)(xcb_connection_t*, xcb_drawable_t, xcb_gcontext_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                            uint16_t, uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t, xcb_shm_seg_t,
                                            uint32_t))shm;
    }
    count();
    return real(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x, dst_y, depth,
                format, send_event, shmseg, offset);
}
