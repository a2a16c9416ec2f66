/* Times how long the running program takes to repaint after one input, as the X server sees it: the input is sent
 * through the X test extension and the answer is the first X DAMAGE rectangle inside a given region of the screen
 * (damage is tracked on the root window, which without a compositor reports every window's drawing).
 *
 *   realprogram_probe click X Y BUTTON RX RY RW RH      pointer to (X, Y), the region quiet, then a click of BUTTON
 *   realprogram_probe key KEYSYM RX RY RW RH            the key of KEYSYM (hex or decimal) pressed and released
 *   realprogram_probe answer KEYSYM W H X Y RX RY RW RH the key (Return at the gate); then, once a window of at least
 *                                                       W x H is mapped and has painted, a click at (X, Y) whose
 *                                                       repaint lands in the region
 *   realprogram_probe quiet RX RY RW RH                 waits until the region has had no damage for a while
 *   realprogram_probe until KEYSYM RX RY RW RH LIST     the key; then until every path named in the file LIST (one
 *                                                       a line) exists, and the region's last repaint after that
 *
 * click and key print the milliseconds from the input to the first damage in the region; answer prints four
 * figures from the key press: the big window mapped, its first paint, the click (sent once the region has been calm
 * for 50 ms after that paint) and the click's repaint. until prints two figures from the key press: every path
 * there, and the region's last damage before it stayed calm for 300 ms (not earlier than the first figure).
 * "timeout" after 120 s without an answer. Coordinates are the root window's.
 */
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <poll.h>
#include <sys/stat.h>

static xcb_connection_t *conn;
static xcb_window_t root;
static uint8_t damage_first_event;

struct rect {
    int x, y, w, h;
};

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int intersects(const struct rect *r, int x, int y, int w, int h)
{
    return x < r->x + r->w && r->x < x + w && y < r->y + r->h && r->y < y + h;
}

static void die(const char *what)
{
    fprintf(stderr, "realprogram_probe: %s\n", what);
    exit(2);
}

/* The next event, or NULL once the deadline (monotonic ms) has passed. */
static xcb_generic_event_t *next_event(double deadline)
{
    for (;;) {
        xcb_generic_event_t *event = xcb_poll_for_event(conn);
        if (event)
            return event;
        if (xcb_connection_has_error(conn))
            die("the X connection broke");
        const double left = deadline - now_ms();
        if (left <= 0)
            return NULL;
        struct pollfd pfd = { xcb_get_file_descriptor(conn), POLLIN, 0 };
        poll(&pfd, 1, left > 1000 ? 1000 : (int)left + 1);
    }
}

enum { kind_none, kind_damage, kind_map };

/* The kind of an event; for damage, whether it touches the region. */
static int classify(xcb_generic_event_t *event, const struct rect *region, int *hit, xcb_window_t *mapped)
{
    const uint8_t type = event->response_type & 0x7f;
    if (type == damage_first_event + XCB_DAMAGE_NOTIFY) {
        const xcb_damage_notify_event_t *d = (const xcb_damage_notify_event_t *)event;
        *hit = region && intersects(region, d->area.x, d->area.y, d->area.width, d->area.height);
        return kind_damage;
    }
    if (type == XCB_MAP_NOTIFY) {
        *mapped = ((const xcb_map_notify_event_t *)event)->window;
        return kind_map;
    }
    return kind_none;
}

/* Waits for damage in the region until the deadline; the time it came, or a negative number. */
static double wait_damage(const struct rect *region, double deadline)
{
    for (;;) {
        xcb_generic_event_t *event = next_event(deadline);
        if (!event)
            return -1;
        int hit = 0;
        xcb_window_t mapped;
        const int kind = classify(event, region, &hit, &mapped);
        free(event);
        if (kind == kind_damage && hit)
            return now_ms();
    }
}

/* Returns once the region has had no damage for `calm` ms (at most `limit` ms). */
static void wait_quiet(const struct rect *region, double calm, double limit)
{
    const double end = now_ms() + limit;
    double last = now_ms();
    while (now_ms() < end && now_ms() - last < calm) {
        xcb_generic_event_t *event = next_event(last + calm < end ? last + calm : end);
        if (!event)
            continue;
        int hit = 0;
        xcb_window_t mapped;
        if (classify(event, region, &hit, &mapped) == kind_damage && hit)
            last = now_ms();
        free(event);
    }
}

static void fake(uint8_t type, uint8_t detail, int x, int y)
{
    xcb_test_fake_input(conn, type, detail, XCB_CURRENT_TIME, root, (int16_t)x, (int16_t)y, 0);
}

static xcb_keycode_t keycode_of(xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(conn);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map
        = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), NULL);
    if (!map)
        die("no keyboard mapping");
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t found = 0;
    for (int i = 0; i < count && !found; ++i)
        for (int j = 0; j < map->keysyms_per_keycode; ++j)
            if (syms[i * map->keysyms_per_keycode + j] == keysym) {
                found = (xcb_keycode_t)(first + i);
                break;
            }
    free(map);
    if (!found)
        die("no key for that keysym");
    return found;
}

static struct rect rect_from(char **argv)
{
    struct rect r = { atoi(argv[0]), atoi(argv[1]), atoi(argv[2]), atoi(argv[3]) };
    return r;
}

static void print_ms(double from, double at)
{
    if (at < 0)
        printf("timeout\n");
    else
        printf("%.1f\n", at - from);
}

/* Whether the window, now mapped, is at least w x h. */
static int big_enough(xcb_window_t window, int w, int h)
{
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), NULL);
    const int big = g && g->width >= w && g->height >= h;
    free(g);
    return big;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        die("usage: see the head of realprogram_probe.c");
    conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn))
        die("cannot open the display");
    root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;

    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(conn, &xcb_damage_id);
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(conn, &xcb_test_id);
    if (!damage || !damage->present || !xtest || !xtest->present)
        die("the X server lacks DAMAGE or XTEST");
    damage_first_event = damage->first_event;
    free(xcb_damage_query_version_reply(conn, xcb_damage_query_version(conn, 1, 1), NULL));

    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_damage_damage_t tracker = xcb_generate_id(conn);
    xcb_damage_create(conn, tracker, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), NULL)); /* a round trip: tracking has begun */

    const char *command = argv[1];
    if (strcmp(command, "quiet") == 0 && argc == 6) {
        struct rect region = rect_from(argv + 2);
        wait_quiet(&region, 400, 30000);
        return 0;
    }
    if (strcmp(command, "click") == 0 && argc == 9) {
        const int x = atoi(argv[2]), y = atoi(argv[3]), button = atoi(argv[4]);
        struct rect region = rect_from(argv + 5);
        fake(XCB_MOTION_NOTIFY, 0, x, y);
        xcb_flush(conn);
        wait_quiet(&region, 300, 10000); /* the hover's repaint is not the answer */
        const double start = now_ms();
        fake(XCB_BUTTON_PRESS, (uint8_t)button, x, y);
        fake(XCB_BUTTON_RELEASE, (uint8_t)button, x, y);
        xcb_flush(conn);
        print_ms(start, wait_damage(&region, start + 120000));
        return 0;
    }
    if (strcmp(command, "key") == 0 && argc == 7) {
        const xcb_keycode_t code = keycode_of((xcb_keysym_t)strtoul(argv[2], NULL, 0));
        struct rect region = rect_from(argv + 3);
        wait_quiet(&region, 300, 10000);
        const double start = now_ms();
        fake(XCB_KEY_PRESS, code, 0, 0);
        fake(XCB_KEY_RELEASE, code, 0, 0);
        xcb_flush(conn);
        print_ms(start, wait_damage(&region, start + 120000));
        return 0;
    }
    if (strcmp(command, "answer") == 0 && argc == 11) {
        const xcb_keycode_t code = keycode_of((xcb_keysym_t)strtoul(argv[2], NULL, 0));
        const int w = atoi(argv[3]), h = atoi(argv[4]), x = atoi(argv[5]), y = atoi(argv[6]);
        struct rect region = rect_from(argv + 7);
        const double start = now_ms(), deadline = start + 120000;
        fake(XCB_KEY_PRESS, code, 0, 0);
        fake(XCB_KEY_RELEASE, code, 0, 0);
        xcb_flush(conn);
        double mapped_at = -1, painted_at = -1;
        while (mapped_at < 0 || painted_at < 0) {
            xcb_generic_event_t *event = next_event(deadline);
            if (!event)
                break;
            int hit = 0;
            xcb_window_t window = 0;
            const int kind = classify(event, &region, &hit, &window);
            free(event);
            if (kind == kind_map && mapped_at < 0 && big_enough(window, w, h))
                mapped_at = now_ms();
            else if (kind == kind_damage && hit && mapped_at >= 0)
                painted_at = now_ms();
        }
        double answered_at = -1, clicked_at = -1;
        if (painted_at >= 0) {
            /* The rest of the first paint is not the click's answer: the click goes once the list is calm. */
            wait_quiet(&region, 50, 120000);
            clicked_at = now_ms();
            fake(XCB_MOTION_NOTIFY, 0, x, y);
            fake(XCB_BUTTON_PRESS, 1, x, y);
            fake(XCB_BUTTON_RELEASE, 1, x, y);
            xcb_flush(conn);
            /* Damage in the row after the click, its own row's answer (the first paint has been seen). */
            struct rect row = { region.x, y - 4, region.w, 8 };
            answered_at = wait_damage(&row, deadline);
        }
        if (answered_at < 0) {
            printf("timeout\n");
            return 1;
        }
        printf("%.1f %.1f %.1f %.1f\n", mapped_at - start, painted_at - start, clicked_at - start, answered_at - start);
        return 0;
    }
    if (strcmp(command, "until") == 0 && argc == 8) {
        const xcb_keycode_t code = keycode_of((xcb_keysym_t)strtoul(argv[2], NULL, 0));
        struct rect region = rect_from(argv + 3);
        FILE *list = fopen(argv[7], "r");
        if (!list)
            die("cannot read the list of paths");
        char **paths = NULL;
        size_t count = 0;
        char line[4096];
        while (fgets(line, sizeof line, list)) {
            line[strcspn(line, "\n")] = 0;
            if (!line[0])
                continue;
            paths = realloc(paths, (count + 1) * sizeof *paths);
            paths[count++] = strdup(line);
        }
        fclose(list);
        wait_quiet(&region, 300, 10000);
        const double start = now_ms(), deadline = start + 120000;
        fake(XCB_KEY_PRESS, code, 0, 0);
        fake(XCB_KEY_RELEASE, code, 0, 0);
        xcb_flush(conn);
        /* Every path there: polled each half millisecond, the damage events read meanwhile. */
        double last_damage = -1, back_at = -1;
        size_t next = 0;
        while (back_at < 0 && now_ms() < deadline) {
            struct stat st;
            while (next < count && lstat(paths[next], &st) == 0)
                ++next;
            if (next == count) {
                back_at = now_ms();
                break;
            }
            xcb_generic_event_t *event = next_event(now_ms() + 0.5);
            if (event) {
                int hit = 0;
                xcb_window_t mapped;
                if (classify(event, &region, &hit, &mapped) == kind_damage && hit)
                    last_damage = now_ms();
                free(event);
            }
        }
        if (back_at < 0) {
            printf("timeout\n");
            return 1;
        }
        /* Then the lists' answer: the last damage before 300 ms of calm. */
        double calm_from = now_ms();
        while (now_ms() - calm_from < 300 && now_ms() < deadline) {
            xcb_generic_event_t *event = next_event(calm_from + 300);
            if (!event)
                continue;
            int hit = 0;
            xcb_window_t mapped;
            if (classify(event, &region, &hit, &mapped) == kind_damage && hit)
                calm_from = last_damage = now_ms();
            free(event);
        }
        const double shown_at = last_damage > back_at ? last_damage : back_at;
        printf("%.1f %.1f\n", back_at - start, shown_at - start);
        return 0;
    }
    die("usage: see the head of realprogram_probe.c");
    return 2;
}
