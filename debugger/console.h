// The terminal side of qmx-debug: the tool's own lines, the target's output lines (marked
// "target> "), errors, the progress bar, and line input with editing and history on a
// terminal (libedit) or plain line-at-a-time input otherwise. Output may come from the
// driver's thread while a go runs, so every write is serialised.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qmx::debugger {

class Console {
public:
    // `editing`: read with line editing and history (stdin is a terminal, not batch mode).
    explicit Console(bool editing);
    ~Console();

    void print(const std::string& line);   // the tool's own output
    void target(const std::string& line);  // a line the target program sent
    void error(const std::string& line);   // to stderr
    // Text without a line end (the progress bar); `clearLine` first returns to column 0.
    void partial(const std::string& text, bool clearLine);

    // Where the lines go instead of stdout and stderr, for a front end that is not a terminal
    // (the debug adapter speaks its protocol on stdout). Called from any thread; set it before
    // the session starts.
    enum class Stream { Output, Target, Error, Partial };
    std::function<void(Stream, const std::string&)> sink;

    // Tab completion at the prompt: the words that can complete `word`, the last word of
    // `line` up to the cursor.
    std::function<std::vector<std::string>(const std::string& line, const std::string& word)> completer;

    bool outputIsTerminal() const { return outputTerminal_; }
    bool editing() const { return editing_; }

    // One input line without its line end; nullopt at end of input. `interrupted` is set when
    // Ctrl-C cancelled the line instead.
    std::optional<std::string> readLine(const std::string& prompt, bool* interrupted);

private:
    void write(int fd, const std::string& text);

    bool editing_;
    bool outputTerminal_;
    bool partialShown_ = false;
    std::mutex mutex_;
};

// Ctrl-C: a SIGINT handler that only writes a byte to a pipe, so that any thread can wait for
// it with poll() and the handler does nothing unsafe.
namespace interrupts {
void install();
int readFd();        // readable after a SIGINT
bool take();         // true (and drained) when a SIGINT arrived since the last take()
void request();      // as a SIGINT does, from any thread (a front end's stop button)
}  // namespace interrupts

}  // namespace qmx::debugger
