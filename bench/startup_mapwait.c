/* Starts a program and prints, in milliseconds, how long it took until the X server mapped its first top-level
 * window; then ends the program. Usage: startup_mapwait <program> [arguments...] (DISPLAY names the server). */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    /* A server just started may not take connections yet: a few tries, 0.1 s apart. */
    xcb_connection_t *connection = xcb_connect(NULL, NULL);
    for (int tries = 0; xcb_connection_has_error(connection) && tries < 50; ++tries) {
        xcb_disconnect(connection);
        usleep(100000);
        connection = xcb_connect(NULL, NULL);
    }
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "cannot connect to the X server\n");
        return 2;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    if (error) {
        fprintf(stderr, "cannot watch the root window\n");
        free(error);
        return 2;
    }

    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        /* The program's own output would mix with the figure. */
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 1;
    xcb_generic_event_t *event;
    while ((event = xcb_wait_for_event(connection))) {
        const int type = event->response_type & ~0x80;
        free(event);
        if (type == XCB_MAP_NOTIFY) {
            printf("%.1f\n", now_ms() - start);
            status = 0;
            break;
        }
    }
    kill(child, SIGTERM);
    int ignored;
    if (waitpid(child, &ignored, 0) < 0)
        perror("waitpid");
    xcb_disconnect(connection);
    return status;
}
