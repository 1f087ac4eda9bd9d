/*
 * Converts between the byte stream and typed DAP messages. FrameReader::next takes bodies one at a
 * time from bytes appended by feed, and keeps three things across calls: whether a header has been
 * read, how many body bytes are still owed, and whether an oversized body is being discarded.
 * decodeRequest checks a body's JSON shape before it becomes a Request. response and event build
 * outgoing messages without a seq. The argument helpers fall back when a field is absent or
 * mistyped, and the base64 pair converts raw bytes with the standard alphabet.
 */
#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qmx::dap {

namespace {

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only spaces and tabs are stripped; an all-blank string gives an empty result.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

FrameReader::Status FrameReader::next(std::string* body, std::string* error) {
    if (!inBody_) {
        const size_t end = buffer_.find("\r\n\r\n");
        if (end == std::string::npos) {
            // If more than kMaxHeader bytes are buffered with no blank line, the whole buffer is
            // discarded, since no valid header can end there; reading starts again with the next
            // bytes fed.
            if (buffer_.size() > kMaxHeader) {
                *error = "a header block longer than " + std::to_string(kMaxHeader) + " bytes";
                buffer_.clear();
                return Status::Error;
            }
            return Status::NeedMore;
        }
        const std::string header = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        // This header was already erased from the buffer, so the next call starts on the bytes
        // after it.
        if (end > kMaxHeader) {
            *error = "a header block longer than " + std::to_string(kMaxHeader) + " bytes";
            return Status::Error;
        }
        std::optional<size_t> length;
        size_t start = 0;
        // The `<=` lets the last line, which has no trailing CR LF, be examined. For
        // "Content-Length: 5" (17 bytes), stop becomes 17 and start becomes 19, which ends the
        // loop. An empty header block yields one empty line and fails on the colon check.
        while (start <= header.size()) {
            size_t stop = header.find("\r\n", start);
            if (stop == std::string::npos) stop = header.size();
            const std::string line = header.substr(start, stop - start);
            start = stop + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                *error = "a header line without a colon: \"" + line.substr(0, 80) + "\"";
                return Status::Error;
            }
            // Header names match case-insensitively and all other fields are ignored; with
            // repeated Content-Length lines the last one wins.
            if (lowerCase(trimmed(line.substr(0, colon))) != "content-length") continue;
            const std::string value = trimmed(line.substr(colon + 1));
            // Capping the value at nine digits keeps stoul below 10^9, so it cannot throw or
            // overflow.
            if (value.empty() || value.size() > 9 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                *error = "a Content-Length that is not a number: \"" + value.substr(0, 40) + "\"";
                return Status::Error;
            }
            length = std::stoul(value);
        }
        if (!length) {
            *error = "a header block without Content-Length";
            return Status::Error;
        }
        pendingBody_ = *length;
        inBody_ = true;
        // pendingBody_ and inBody_ are set first so the skipping branch knows how many bytes to
        // drop on later calls.
        if (*length > kMaxBody) {
            // Its bytes are dropped as they come, so that the frame after it is read whole.
            *error = "a body of " + std::to_string(*length) + " bytes (at most " + std::to_string(kMaxBody) + ")";
            skipping_ = true;
            return Status::Error;
        }
    }
    if (skipping_) {
        const size_t drop = std::min(pendingBody_, buffer_.size());
        buffer_.erase(0, drop);
        pendingBody_ -= drop;
        if (pendingBody_ > 0) return Status::NeedMore;
        inBody_ = skipping_ = false;
        // Once the skipped body is used up, the next frame is parsed from the bytes already
        // buffered.
        return next(body, error);
    }
    // Bytes past the body stay buffered and become the start of the next frame.
    if (buffer_.size() < pendingBody_) return Status::NeedMore;
    *body = buffer_.substr(0, pendingBody_);
    buffer_.erase(0, pendingBody_);
    inBody_ = false;
    pendingBody_ = 0;
    return Status::Message;
}

// The length counts bytes, not characters, so a multibyte UTF-8 character counts each of its
// bytes.
std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// seq is reset and then filled as soon as an integer seq is seen, even if a later check fails, so
// the caller can still answer that request.
std::optional<Request> decodeRequest(const std::string& body, std::string* error, int64_t* seq) {
    *seq = 0;
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        *error = "The message is not JSON.";
        return std::nullopt;
    }
    if (!message.is_object()) {
        *error = "The message is not a JSON object.";
        return std::nullopt;
    }
    auto s = message.find("seq");
    if (s != message.end() && s->is_number_integer()) *seq = s->get<int64_t>();
    auto type = message.find("type");
    if (type == message.end() || !type->is_string() || *type != "request") {
        *error = "The message is not a request.";
        return std::nullopt;
    }
    if (s == message.end() || !s->is_number_integer()) {
        *error = "The request has no sequence number.";
        return std::nullopt;
    }
    auto command = message.find("command");
    if (command == message.end() || !command->is_string() || command->get<std::string>().empty()) {
        *error = "The request names no command.";
        return std::nullopt;
    }
    Request request;
    request.seq = *seq;
    request.command = command->get<std::string>();
    auto args = message.find("arguments");
    // A null arguments value is treated as absent and leaves the empty-object default.
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) {
            *error = "The arguments of \"" + request.command + "\" are not an object.";
            return std::nullopt;
        }
        request.arguments = *args;
    }
    return request;
}

json response(int64_t requestSeq, const std::string& command, bool success, json body, const std::string& message) {
    json r = {{"type", "response"}, {"request_seq", requestSeq}, {"command", command}, {"success", success}};
    // A failure ignores `body` and puts the message both at top level and in an error object with
    // a fixed id of 1.
    if (!success) {
        r["message"] = message;
        r["body"] = {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}};
    } else if (!body.empty()) {
        r["body"] = std::move(body);
    }
    return r;
}

json event(const std::string& name, json body) {
    json e = {{"type", "event"}, {"event", name}};
    if (!body.empty()) e["body"] = std::move(body);
    return e;
}

std::string stringArg(const json& args, const char* name, const std::string& fallback) {
    auto it = args.find(name);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Floating-point values such as 3.0 are not integers here and give the fallback.
int64_t intArg(const json& args, const char* name, int64_t fallback) {
    auto it = args.find(name);
    return it != args.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

bool boolArg(const json& args, const char* name, bool fallback) {
    auto it = args.find(name);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become 24 bits, read as four 6-bit indexes, and a short final group is padded
// with '='. For the single byte 0x4D, n is 0x4D0000, the indexes are 19 and 16, and the result is
// "TQ==".
std::string base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t n = (uint32_t(data[i]) << 16) | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? data[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Padding is counted but not matched against the leftover characters, so "TQ" and "TQ==" decode
// alike.
std::optional<std::string> base64Decode(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding) return std::nullopt;  // data after the padding
        // The NUL check is needed because strchr would match the alphabet's terminator and give
        // index 64.
        const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
        if (!p) return std::nullopt;
        bits = (bits << 6) | uint32_t(p - kAlphabet);
        if (++count == 4) {
            out += char(bits >> 16);
            out += char(bits >> 8);
            out += char(bits);
            bits = 0;
            count = 0;
        }
    }
    // One leftover character holds only six bits, less than a byte.
    if (count == 1 || padding > 2) return std::nullopt;
    // Two characters hold 12 bits: the top 8 are the byte and 4 are dropped. For "TQ", bits is
    // 0x4D0, which gives 0x4D. Three characters hold 18 bits, which give two bytes with 2 bits
    // dropped.
    if (count == 2) out += char(bits >> 4);
    if (count == 3) {
        out += char(bits >> 10);
        out += char(bits >> 2);
    }
    return out;
}

}  // namespace qmx::dap
