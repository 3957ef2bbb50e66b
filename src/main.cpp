// Process entry: chooses the mode from argv before any Qt object exists.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serve") == 0 || std::strcmp(argv[i], "--load-vault") == 0) {
            std::fputs("velmo-router: the headless gateway is not built yet\n", stderr);
            return 1;
        }
    }
    std::fputs("velmo-router: the desktop application is not built yet\n", stderr);
    return 1;
}
