/* A Windows program that drives tavik.exe through tipc.dll, linked against tipc.h and the
 * import library as any C caller is:
 *
 *   tipc_client NAME COMMAND...
 *
 * Prints the DLL's file version, the result of a Send before Connect, then for each
 * command a line "RESULT REPLY", and the results of two Disconnects. Exit status 0 when
 * Connect succeeded. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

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
