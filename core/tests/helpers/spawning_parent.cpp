// Starts a child as the engines are started (its own process group, input and output over pipes)
// from a thread that then ends, checks that the child still answers once that thread is gone,
// prints "child <pid>" and waits until it is killed. The child echoes one line, then sleeps; it
// does not end by itself when its input closes.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "adapters/engine_pipes.hpp"
#include "process/child_process.hpp"
#include "process/pipe_reader.hpp"

using namespace kelvaran::process;

int main() {
    std::optional<ChildProcess> child;
    pid_t spawning_thread = 0;
    std::thread([&] {
        spawning_thread = static_cast<pid_t>(::syscall(SYS_gettid));
        ProcessSpec spec;
        spec.program = "/bin/sh";
        spec.arguments = {"-c", "read line; echo \"$line\"; exec sleep 100000"};
        spec.stdin_stream = Stream::Pipe;
        spec.own_process_group = true;
        child.emplace(ChildProcess::spawn(spec));
    }).join();
    // The thread's end is complete, with whatever it sends its children, once the kernel forgot it.
    const std::string task = "/proc/self/task/" + std::to_string(spawning_thread);
    while (std::filesystem::exists(task)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    PipeReader output(child->take_stdout());
    kelvaran::write_all(child->stdin_pipe().get(), "ping\n");
    std::string echoed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (echoed != "ping\n" && std::chrono::steady_clock::now() < deadline) {
        PipeReader::Chunk chunk = output.take(std::chrono::seconds(1));
        echoed += chunk.bytes;
        if (chunk.ended) break;
    }
    if (echoed != "ping\n") {
        std::fprintf(stderr, "the child did not answer once its spawning thread had ended\n");
        return 1;
    }
    std::printf("child %d\n", static_cast<int>(child->pid()));
    std::fflush(stdout);
    for (;;) ::pause();
}
