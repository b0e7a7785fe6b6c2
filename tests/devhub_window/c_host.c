/* A host program in C with no Qt in it: devhub loads no Qt library until
 * OpenSettings is called; OpenSettings then shows the window (a helper
 * loaded later presses OK) and the choices land in "mastp.ini" beside this
 * program. Without the window library or a display, OpenSettings returns
 * false and says why through the status path.
 *
 *   c_host press-ok HELPER.so   window shown, OK pressed, mastp.ini checked
 *   c_host bench HELPER.so      first and later show times, printed
 *   c_host refused TEXT         OpenSettings fails with a status starting TEXT
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "devhub.h"

static int failures = 0;
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                                         \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

static char lastStatus[256];

static void showStatus(const char* text, uint8_t kind, uint8_t length)
{
    (void)kind;
    memcpy(lastStatus, text, length);
    lastStatus[length] = '\0';
}

static int qtLoaded(void)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    if (maps == NULL) {
        return -1;
    }
    while (fgets(line, sizeof line, maps) != NULL) {
        if (strstr(line, "libQt") != NULL) {
            found = 1;
        }
    }
    fclose(maps);
    return found;
}

static void settingsPath(char* out, size_t size)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) {
        n = 0;
    }
    self[n] = '\0';
    char* slash = strrchr(self, '/');
    if (slash != NULL) {
        *slash = '\0';
    }
    snprintf(out, size, "%s/mastp.ini", self);
}

static char* readAll(const char* path)
{
    static char text[8192];
    FILE* file = fopen(path, "r");
    size_t n = 0;
    if (file != NULL) {
        n = fread(text, 1, sizeof text - 1, file);
        fclose(file);
    }
    text[n] = '\0';
    return text;
}

static int64_t nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s press-ok|bench HELPER.so | refused TEXT\n", argv[0]);
        return 2;
    }
    char path[PATH_MAX + 16];
    settingsPath(path, sizeof path);
    FILE* file = fopen(path, "w");
    if (file == NULL) {
        perror(path);
        return 2;
    }
    fputs("[Settings]\nCommunication=USB\n[GPRS]\nProxy server=192.0.2.1\nProxy port=0080\nUse Proxy=yes\n", file);
    fclose(file);

    /* No logger on USB here: the engine exists all the same. */
    OpenDevice();
    SetVantorMessageBoxProcedure(showStatus);
    uint8_t code = 0;
    SendCheckInterface(&code);
    CHECK(qtLoaded() == 0);

    if (strcmp(argv[1], "refused") == 0) {
        CHECK(OpenSettings(0) == 0);
        CHECK(strncmp(lastStatus, argv[2], strlen(argv[2])) == 0);
        if (strncmp(lastStatus, argv[2], strlen(argv[2])) != 0) {
            fprintf(stderr, "status: %s\n", lastStatus);
        }
    } else {
        void* helper = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        CHECK(helper != NULL);
        if (helper == NULL) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        int64_t (*shownAt)(void) = (int64_t(*)(void))dlsym(helper, "corax_test_window_shown_at");
        int (*presses)(void) = (int (*)(void))dlsym(helper, "corax_test_ok_presses");
        CHECK(shownAt != NULL && presses != NULL);
        if (shownAt == NULL || presses == NULL) {
            return 1;
        }
        const int rounds = strcmp(argv[1], "bench") == 0 ? 2 : 1;
        for (int round = 0; round < rounds; ++round) {
            const int64_t start = nowNs();
            CHECK(OpenSettings(0) == 1);
            if (rounds > 1) {
                printf("OpenSettings %s show: %.1f ms\n", round == 0 ? "first" : "later",
                       (double)(shownAt() - start) / 1e6);
            }
        }
        CHECK(presses() == rounds);
        CHECK(qtLoaded() == 1);
        const char* saved = readAll(path);
        CHECK(strstr(saved, "Communication=USB\n") != NULL);
        CHECK(strstr(saved, "Proxy port=80\n") != NULL);
        CHECK(strstr(saved, "Use Proxy=No\n") != NULL);
        CHECK(strstr(saved, "Proxy server=192.0.2.1\n") != NULL);
        if (failures != 0) {
            fprintf(stderr, "mastp.ini:\n%s\n", saved);
        }
    }
    CHECK(HXUCloseDevice() == 1);
    unlink(path);
    if (failures == 0) {
        printf("devhub window host: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
