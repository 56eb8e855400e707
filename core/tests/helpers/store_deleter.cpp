// Deletes the histories of "<prefix>0" … "<prefix><count - 1>" from the store in <data dir>, as
// closing a workspace does, finishes the first of them, prints "deleting" and waits to be killed
// while the store's own thread deletes the rest.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/history.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <data dir> <key prefix> <count>\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    auto history = kelvaran::History::open(argv[1]);
    for (int i = 0; i < count; ++i) history->delete_thread_history(prefix + std::to_string(i));
    // A read of a key being deleted finishes deleting it first: its parts are committed.
    history->thread_history(prefix + "0");
    const char line[] = "deleting\n";
    if (write(STDOUT_FILENO, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) return 1;
    for (;;) pause();
}
