// Writes numbered events to the store in <data dir> until it is killed. Each
// number is printed on its own line once the write of its event has returned:
// even numbers as single rows, odd ones as streamed text flushed as a run.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "history/history.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data dir>\n", argv[0]);
        return 2;
    }
    auto history = kelvaran::History::open(argv[1]);
    for (unsigned long i = 0;; ++i) {
        std::string text = "event " + std::to_string(i);
        {
            std::lock_guard persist(history->persist_lock);
            if (i % 2 == 0) {
                history->write_row("k", kelvaran::ThreadEvent(kelvaran::ThreadEvent::UserMessage{text}).to_json());
            } else {
                history->add_delta("k", kelvaran::DeltaKind::Message, text);
                history->flush("k");
            }
        }
        std::string line = std::to_string(i) + "\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
}
