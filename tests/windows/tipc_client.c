/* A Windows program that drives tavik.exe through tipc.dll, linked against tipc.h and the
 * import library as any C caller is:
 *
 *   tipc_client NAME COMMAND...
 *
 * Prints the DLL's file version, the result of a Send before Connect, then for each
 * command a line "RESULT REPLY", and the results of two Disconnects. Exit status 0 when
 * Connect succeeded. A command "!COMMAND" is sent without a buffer (its line is "RESULT");
 * "=TEXT" is written as it stands to tavik's mailslot, as any program could (its line is
 * "raw 1" when written). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tipc/tipc.h"

static void PrintVersion(void) {
    char path[MAX_PATH];
    HMODULE dll = GetModuleHandleA("tipc.dll");
    DWORD ignored = 0;
    DWORD size = dll ? GetModuleFileNameA(dll, path, sizeof path) : 0;
    DWORD infoSize = size ? GetFileVersionInfoSizeA(path, &ignored) : 0;
    void* info = infoSize ? malloc(infoSize) : NULL;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (info && GetFileVersionInfoA(path, 0, infoSize, info) &&
        VerQueryValueA(info, "\\", (void**)&fixed, &length) && fixed) {
        printf("version %u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS),
               (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
               (unsigned)LOWORD(fixed->dwFileVersionLS));
    } else {
        printf("version unknown\n");
    }
    free(info);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: tipc_client NAME COMMAND...\n");
        return 2;
    }
    PrintVersion();
    char reply[4097];
    printf("before-connect %d\n", (int)Send("sc_version", reply, sizeof reply));
    if (Connect(argv[1]) != 0) {
        printf("connect failed\n");
        Disconnect();
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == '!') {
            printf("%d\n", (int)Send(argv[i] + 1, NULL, 0));
            continue;
        }
        if (argv[i][0] == '=') {
            HANDLE slot = CreateFileA("\\\\.\\mailslot\\Tavik", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            DWORD written = 0;
            BOOL ok = slot != INVALID_HANDLE_VALUE &&
                      WriteFile(slot, argv[i] + 1, (DWORD)strlen(argv[i] + 1), &written, NULL);
            if (slot != INVALID_HANDLE_VALUE) CloseHandle(slot);
            printf("raw %d\n", ok ? 1 : 0);
            continue;
        }
        reply[0] = '\0';
        int result = (int)Send(argv[i], reply, sizeof reply);
        printf("%d %s\n", result, result == 0 ? reply : "");
    }
    int first = (int)Disconnect();
    int second = (int)Disconnect();
    printf("disconnect %d %d\n", first, second);
    printf("after-disconnect %d\n", (int)Send("sc_version", reply, sizeof reply));
    return 0;
}
