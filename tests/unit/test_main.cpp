#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>

#include "test_support.h"

bool test_support::RunningUnderWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

int main(int argc, char** argv) {
    // The child of the tests that start programs: "--write-arguments FILE ARGS..." writes
    // each of ARGS in brackets on a line of FILE, then "end".
    if (argc >= 3 && std::strcmp(argv[1], "--write-arguments") == 0) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (!out) return 1;
        for (int i = 3; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
        std::fputs("end\n", out);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
