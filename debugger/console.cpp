/*
 * Writes the debugger's output under one mutex to stdout and stderr, or hands each line to `sink`
 * when one is set. It reads input either through the editline readline interface, with history and
 * tab completion, or line by line from std::cin. Text left by partial() without a line end is
 * ended before the next full line so that line starts at column 0. Ctrl-C becomes a byte on a
 * non-blocking pipe. readLine calls interrupts::take() after readline returns to tell a cancelled
 * line from typed input.
 */
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <editline/readline.h>

namespace qmx::debugger {

namespace {

// The console whose prompt is being read, for the line editor's completion callbacks.
Console* gPrompting = nullptr;
std::vector<std::string> gMatches;

// This is the generator that rl_completion_matches calls, first with state 0 and then with rising
// states. Each call returns a malloc'd copy that the line editor frees, and nullptr ends the list.
char* nextMatch(const char*, int state) {
    static size_t index = 0;
    if (state == 0) index = 0;
    if (index >= gMatches.size()) return nullptr;
    return strdup(gMatches[index++].c_str());
}

char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;  // no file names unless the completer gives them
    gMatches.clear();
    // The completer gets the line up to the start of the word plus the word itself, which is the
    // text up to the cursor.
    if (gPrompting && gPrompting->completer) gMatches = gPrompting->completer(std::string(rl_line_buffer, static_cast<size_t>(start)) + text, text);
    if (gMatches.empty()) return nullptr;
    return rl_completion_matches(text, nextMatch);
}

}  // namespace

Console::Console(bool editing) : editing_(editing), outputTerminal_(isatty(STDOUT_FILENO) == 1) {
    if (editing_) {
        rl_catch_signals = 0;  // our own SIGINT handler interrupts the read
        using_history();
        rl_attempted_completion_function = complete;
    }
}

Console::~Console() = default;

// Loops because write may take fewer bytes than asked. A signal interrupting it (EINTR) retries
// the call, and any other error gives up on the rest of the text.
void Console::write(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Console::print(const std::string& line) {
    if (sink) return sink(Stream::Output, line);
    std::lock_guard<std::mutex> lock(mutex_);
    // A progress bar shown without its line end is finished first, so this line does not continue
    // it.
    if (partialShown_) write(STDOUT_FILENO, "\n");
    partialShown_ = false;
    write(STDOUT_FILENO, line + "\n");
}

void Console::target(const std::string& line) {
    if (sink) return sink(Stream::Target, line);
    print("target> " + line);
}

void Console::error(const std::string& line) {
    if (sink) return sink(Stream::Error, line);
    std::lock_guard<std::mutex> lock(mutex_);
    if (partialShown_) write(STDOUT_FILENO, "\n");
    partialShown_ = false;
    write(STDERR_FILENO, line + "\n");
}

void Console::partial(const std::string& text, bool clearLine) {
    if (sink) return sink(Stream::Partial, text);
    std::lock_guard<std::mutex> lock(mutex_);
    write(STDOUT_FILENO, (clearLine ? "\r" : "") + text);
    partialShown_ = true;
}

std::optional<std::string> Console::readLine(const std::string& prompt, bool* interrupted) {
    if (interrupted) *interrupted = false;
    if (editing_) {
        gPrompting = this;
        char* text = readline(prompt.c_str());
        gPrompting = nullptr;
        // readline returns when SIGINT arrives, because the handler is installed without
        // SA_RESTART. The pending byte tells a Ctrl-C apart from a line that was really entered.
        if (interrupts::take()) {
            std::free(text);
            if (interrupted) *interrupted = true;
            // An empty line puts the next prompt on a line of its own.
            print("");
            return std::string();
        }
        if (!text) return std::nullopt;
        std::string line(text);
        std::free(text);
        if (!line.empty()) add_history(line.c_str());
        return line;
    }
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // Strips a CR left by CRLF input, so scripts with Windows line ends parse like others.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

namespace interrupts {

namespace {
int pipeFds[2] = {-1, -1};

// Does only async-signal-safe work. errno is saved and restored around write so the interrupted
// code sees its own value, and a full pipe simply drops the byte because one pending byte is
// enough.
void onSigint(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}
}  // namespace

void install() {
    // A second call returns once the pipe exists, so installing twice is harmless.
    if (pipeFds[0] >= 0) return;
    if (pipe(pipeFds) != 0) return;
    for (int fd : pipeFds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read at the prompt returns
    sigaction(SIGINT, &action, nullptr);
}

int readFd() { return pipeFds[0]; }

void request() { onSigint(SIGINT); }

// Reads until the non-blocking pipe is empty, so several Ctrl-Cs since the last take() count as
// one. take() returns false before install() has been called.
bool take() {
    if (pipeFds[0] < 0) return false;
    bool any = false;
    char buf[64];
    while (::read(pipeFds[0], buf, sizeof buf) > 0) any = true;
    return any;
}

}  // namespace interrupts

}  // namespace qmx::debugger
