// The Debug Adapter Protocol's wire format: messages framed by a "Content-Length" header, JSON
// bodies, and the request, response and event shapes qmx-dap reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qmx::dap {

using json = nlohmann::json;

// Splits a byte stream into message bodies. A header block is lines ending in CR LF up to an
// empty line; it must carry "Content-Length: N". A bad header block is dropped whole and
// reported, and reading goes on with the bytes after it.
class FrameReader {
public:
    static constexpr size_t kMaxHeader = 4096;         // bytes of one header block
    static constexpr size_t kMaxBody = 16 * 1024 * 1024;

    enum class Status { Message, NeedMore, Error };

    void feed(const char* data, size_t size) { buffer_.append(data, size); }
    // The next body (Message), or what was wrong with the next frame (Error), or NeedMore.
    Status next(std::string* body, std::string* error);
    size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
    size_t pendingBody_ = 0;  // a header was read: the body's length
    bool inBody_ = false;
    bool skipping_ = false;   // the body is too long: its bytes are dropped
};

// A body with its header.
std::string frame(const std::string& body);

struct Request {
    int64_t seq = 0;
    std::string command;
    json arguments = json::object();
};

// A request from a body; nullopt with `error` (and `seq` when the body had one) for anything
// else: not JSON, not an object, not of type "request", no command, arguments not an object.
std::optional<Request> decodeRequest(const std::string& body, std::string* error, int64_t* seq);

// The messages the adapter sends; `seq` is filled in when they are written.
json response(int64_t requestSeq, const std::string& command, bool success, json body = json::object(),
              const std::string& message = std::string());
json event(const std::string& name, json body = json::object());

// Typed argument access: the value, or the fallback when it is absent or of another type.
std::string stringArg(const json& args, const char* name, const std::string& fallback = std::string());
int64_t intArg(const json& args, const char* name, int64_t fallback);
bool boolArg(const json& args, const char* name, bool fallback);

std::string base64Encode(const uint8_t* data, size_t size);
// Nullopt when `text` is not base64.
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace qmx::dap
