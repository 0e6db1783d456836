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
 * gives up with -1 about a second after tavik has gone. A reply larger than the buffer
 * fails and stays queued for the next Send. An empty result arrives as one 0x00 byte.
 * One thread at a time per process; different programs use different client names.
 */
#ifndef TIPC_H
#define TIPC_H

#include <stdint.h>

#if defined(TIPC_BUILDING)
#define TIPC_API __attribute__((visibility("default")))
#else
#define TIPC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

TIPC_API int32_t Connect(const char* name);
TIPC_API int32_t Disconnect(void);
TIPC_API int32_t Send(const char* command, char* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
