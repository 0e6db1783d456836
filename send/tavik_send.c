/* tavik-send: sends one command line to the running tavik and prints its answer.
 *
 *   tavik-send 'say hello'        (several arguments are joined with spaces)
 *
 * Exit status 0 when answered; 1 with a message on standard error when no tavik runs or
 * the command could not be sent or answered; 2 for a usage error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tipc/tipc.h"

enum { kReplyMax = 4096 };

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        fprintf(argc < 2 ? stderr : stdout,
                "usage: tavik-send COMMAND...\n"
                "Sends the command line to the running tavik and prints its answer.\n");
        return argc < 2 ? 2 : 0;
    }
    size_t length = 0;
    for (int i = 1; i < argc; ++i) length += strlen(argv[i]) + 1;
    char* command = malloc(length);
    if (command == NULL) return 1;
    command[0] = '\0';
    for (int i = 1; i < argc; ++i) {
        if (i > 1) strcat(command, " ");
        strcat(command, argv[i]);
    }
    /* A name of its own per process, so that several calls may run at once. */
    char name[64];
    snprintf(name, sizeof name, "tavik-send.%ld", (long)getpid());
    if (Connect(name) != 0) {
        Disconnect();
        free(command);
        fprintf(stderr, "tavik-send: no tavik is running (or its mailslot cannot be reached)\n");
        return 1;
    }
    static char reply[kReplyMax + 1];
    const int sent = Send(command, reply, sizeof reply);
    Disconnect();
    free(command);
    if (sent != 0) {
        fprintf(stderr, "tavik-send: the command was not answered (too long, or tavik has ended)\n");
        return 1;
    }
    printf("%s\n", reply);
    return 0;
}
