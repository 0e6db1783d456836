/* Sends one request after another, each on a new TCP connection to a loopback port, reads
 * each answer until the server closes, and prints the requests per second. The benchmark
 * client of bench_sstp.py, so that the client costs little beside the servers it compares.
 *
 *     bench_connect PORT COUNT REQUEST-TEXT [EXPECTED-ANSWER-PREFIX]
 *
 * "\r" and "\n" in the texts stand for CR and LF. Exits 1 on any failure. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static size_t Unescape(const char* in, char* out) {
    size_t n = 0;
    for (; *in; ++in) {
        if (in[0] == '\\' && (in[1] == 'r' || in[1] == 'n')) {
            out[n++] = in[1] == 'r' ? '\r' : '\n';
            ++in;
        } else {
            out[n++] = *in;
        }
    }
    return n;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: bench_connect PORT COUNT REQUEST [ANSWER-PREFIX]\n");
        return 2;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long count = atol(argv[2]);
    static char request[4096], expected[4096], answer[4096];
    const size_t requestSize = Unescape(argv[3], request);
    const size_t expectedSize = argc > 4 ? Unescape(argv[4], expected) : 0;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
            perror("connect");
            return 1;
        }
        if (send(fd, request, requestSize, MSG_NOSIGNAL) != (ssize_t)requestSize) {
            perror("send");
            return 1;
        }
        size_t got = 0;
        ssize_t n;
        while ((n = recv(fd, answer + got, sizeof answer - got, 0)) > 0) {
            got += (size_t)n;
            if (got == sizeof answer) got = 0;
        }
        close(fd);
        if (n < 0 || got < expectedSize || memcmp(answer, expected, expectedSize) != 0) {
            fprintf(stderr, "request %ld: unexpected answer (%zu bytes)\n", i, got);
            return 1;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%.0f\n", (double)count / seconds);
    return 0;
}
