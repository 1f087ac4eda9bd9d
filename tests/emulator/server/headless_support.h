// Helpers of the headless-run tests: a scratch folder, small programs written into it, and
// `qmx-emu --run` as a child process with its output captured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ihex/ihex.h"

namespace qmx::emu::test {

class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/qmx-headless-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    // Code bytes from address 0 as an Intel HEX file; `more` adds bytes at other addresses.
    std::string writeProgram(const std::string& name, const std::vector<uint8_t>& code,
                             const std::vector<ihex::Segment>& more = {}) const {
        std::vector<ihex::Segment> segments{{0, code}};
        segments.insert(segments.end(), more.begin(), more.end());
        return write(name, ihex::write(segments));
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct EmuRun {
    int status = -1;
    std::string out, err;
    // The last line on stderr: qmx-emu's summary.
    std::string summary() const {
        std::string e = err;
        while (!e.empty() && e.back() == '\n') e.pop_back();
        const size_t nl = e.rfind('\n');
        return nl == std::string::npos ? e : e.substr(nl + 1);
    }
};

// Runs `program` (qmx-emu unless told) with `args`, stdout and stderr going to files in `dir`.
inline EmuRun runProgram(const ScratchDir& dir, const std::vector<std::string>& args,
                         const std::string& program = QMX_EMU_PROGRAM) {
    const std::string out = dir.file(".stdout"), err = dir.file(".stderr");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    EmuRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readText(out);
    run.err = readText(err);
    return run;
}

inline bool haveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace qmx::emu::test
