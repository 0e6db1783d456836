/* tipc: send command lines to a running tavik of the same user and read the answers.
 *
 *   Connect("myprogram");             0 when connected, -1 when no tavik runs or the name
 *                                     is taken (a name may not contain a TAB)
 *   char answer[4097];
 *   Send("sc_version", answer, sizeof answer);
 *                                     0 and answer holds "8" (NUL-terminated while the
 *                                     buffer is larger than the reply), -1 on failure
 *   Disconnect();                     always 0
 *
 * Send blocks until tavik has run the command (at most one command runs per 50 ms) and
 * gives up with -1 about a second after tavik has gone. Each Send answers its own command:
 * a reply larger than the buffer fails and is dropped, and a Send without a buffer fails
 * but its reply is dropped before the next request goes out. An empty result arrives as
 * one 0x00 byte. The functions take turns when several threads call them; a Disconnect
 * ends a Send waiting on another thread with -1. Disconnect waits up to a third of a second
 * for a reply still on its way; after that the name stays taken until the reply has come
 * (seen at a later call) or tavik has gone, and a new Connect under the same name in the
 * same program takes it over. Different programs use different client names.
 */
#ifndef TIPC_H
#define TIPC_H

#include <stdint.h>

/* On Windows the exports come from tipc.def and use the system's own calling convention
 * (stdcall on 32-bit; 64-bit has only one). */
#if defined(_WIN32)
#define TIPC_API
#define TIPC_CALL __stdcall
#elif defined(TIPC_BUILDING)
#define TIPC_API __attribute__((visibility("default")))
#define TIPC_CALL
#else
#define TIPC_API
#define TIPC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

TIPC_API int32_t TIPC_CALL Connect(const char* name);
TIPC_API int32_t TIPC_CALL Disconnect(void);
TIPC_API int32_t TIPC_CALL Send(const char* command, char* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
