// qmx-dap: a Debug Adapter Protocol server for 8051 targets behind the QMX drivers. It speaks
// the protocol on stdin and stdout (as editors start it), or with --port N on one connection
// at 127.0.0.1:N (for watching the adapter in a debugger of its own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adapter.h"

namespace {

const char kUsage[] =
    "Usage: qmx-dap [--stdio | --port N]\n"
    "A debug adapter (Debug Adapter Protocol) for 8051 programs on QMX emulators through the\n"
    "QmxBond and QmxStd drivers. Editors start it and talk to it on stdin and stdout; with\n"
    "--port N it serves one client on 127.0.0.1:N instead.\n";

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int serve(int in, int out, const char* argv0) {
    qmx::dap::Adapter adapter([out](const std::string& data) { writeAll(out, data); }, argv0);
    qmx::dap::FrameReader reader;
    char buffer[65536];
    while (!adapter.finished()) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;  // a Ctrl-C: the adapter's stop, not the end
        if (n <= 0) break;
        reader.feed(buffer, static_cast<size_t>(n));
        for (;;) {
            std::string body, error;
            const auto status = reader.next(&body, &error);
            if (status == qmx::dap::FrameReader::Status::NeedMore) break;
            if (status == qmx::dap::FrameReader::Status::Error)
                adapter.frameError(error);
            else
                adapter.handle(body);
            if (adapter.finished()) break;
        }
    }
    adapter.shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--stdio") continue;  // the default, spelled out
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long p = std::strtol(argv[++i], &end, 10);
            if (!end || *end || p < 1 || p > 65535) {
                std::fprintf(stderr, "qmx-dap: --port takes a TCP port (1-65535), not \"%s\".\n", argv[i]);
                return 2;
            }
            port = static_cast<int>(p);
            continue;
        }
        std::fprintf(stderr, "qmx-dap: unknown argument \"%s\".\n%s", a.c_str(), kUsage);
        return 2;
    }

    if (port < 0) {
        // The protocol owns stdout: anything else printing there (a library's stray line)
        // would corrupt a frame, so stdout becomes stderr and the protocol keeps a copy.
        const int out = dup(STDOUT_FILENO);
        if (out < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::perror("qmx-dap");
            return 1;
        }
        return serve(STDIN_FILENO, out, argv[0]);
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        std::fprintf(stderr, "qmx-dap: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "qmx-dap: waiting for a client on 127.0.0.1:%d\n", port);
    int client;
    do client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (client < 0 && errno == EINTR);
    ::close(listener);
    if (client < 0) {
        std::fprintf(stderr, "qmx-dap: accept: %s\n", std::strerror(errno));
        return 1;
    }
    const int status = serve(client, client, argv[0]);
    ::close(client);
    return status;
}
