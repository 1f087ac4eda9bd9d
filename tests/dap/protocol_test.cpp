// qmx-dap's protocol layer in-process: the Content-Length framing over streams cut anywhere,
// bad frames that must not derail the next one, request decoding, base64, and the adapter's
// answers to requests that are malformed, unknown or out of order (error responses, no crash).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter.h"
#include "protocol.h"

using namespace qmx::dap;

namespace {

// Everything a reader makes of `stream`, fed in pieces of `chunk` bytes: "M:body" or "E".
std::vector<std::string> readAll(const std::string& stream, size_t chunk) {
    // Each call starts with a fresh reader, and the reader keeps its own buffer across feed()
    // calls. Output lists each frame in arrival order, so the position of an "E" shows which frame
    // failed.
    FrameReader reader;
    std::vector<std::string> out;
    // The last piece is whatever remains. A 10-byte stream with chunk 7 is fed as 7 bytes, then
    // min(7, 3) = 3 bytes.
    for (size_t i = 0; i < stream.size(); i += chunk) {
        reader.feed(stream.data() + i, std::min(chunk, stream.size() - i));
        // One piece can complete several frames or none, so next() is drained until NeedMore
        // before feeding more. Otherwise frames finished by the final piece would never be
        // collected.
        for (;;) {
            std::string body, error;
            const auto status = reader.next(&body, &error);
            if (status == FrameReader::Status::NeedMore) break;
            // Only the fact of an error is recorded, not its text, so the expectations compare
            // outcomes and order alone.
            out.push_back(status == FrameReader::Status::Message ? "M:" + body : "E");
        }
    }
    return out;
}

}  // namespace

TEST(DapFraming, MessagesSurviveAnySplitAndBadFramesAreSkipped) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> expected;
    };
    // The body is one byte over kMaxBody. This checks that the oversized body is consumed as a
    // whole and that the frame right after it still decodes.
    const std::string big(FrameReader::kMaxBody + 1, 'x');  // read in pieces of 4093 and 7 bytes
    const std::vector<Case> cases = {
        {"two frames", frame("{}") + frame("[1]"), {"M:{}", "M:[1]"}},
        {"other header lines, any case", "Content-Type: x\r\ncontent-length:  2\r\n\r\n{}", {"M:{}"}},
        {"empty body", "Content-Length: 0\r\n\r\n" + frame("{}"), {"M:", "M:{}"}},
        {"no length, then a good frame", "X-Other: 1\r\n\r\n" + frame("{}"), {"E", "M:{}"}},
        {"length not a number", "Content-Length: -3\r\n\r\n" + frame("{}"), {"E", "M:{}"}},
        {"length too large for a number", "Content-Length: 99999999999999999999\r\n\r\n" + frame("{}"), {"E", "M:{}"}},
        {"header line without a colon", "garbage\r\n\r\n" + frame("{}"), {"E", "M:{}"}},
        {"bare empty header", "\r\n\r\n" + frame("{}"), {"E", "M:{}"}},
        {"body too long is skipped whole", "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big + frame("{}"),
         {"E", "M:{}"}},
    };
    // Each stream is read three ways: one byte at a time (4093-byte pieces for streams over 4096
    // bytes), 7-byte pieces that cut through header lines and "\r\n" pairs, and the whole stream
    // at once. The result must not depend on where the cuts fall.
    for (const Case& c : cases)
        for (size_t chunk : {c.stream.size() > 4096 ? size_t(4093) : size_t(1), size_t(7), c.stream.size()})
            EXPECT_EQ(readAll(c.stream, chunk), c.expected) << c.name << ", pieces of " << chunk;
}

TEST(DapFraming, EndlessHeaderIsDroppedInsteadOfBuffered) {
    FrameReader reader;
    // The junk is longer than kMaxHeader and holds no blank line. The test expects the reader to
    // report an error and empty its buffer rather than keep growing, and then to read a good frame
    // as if nothing had happened.
    const std::string junk(FrameReader::kMaxHeader + 10, 'A');
    reader.feed(junk.data(), junk.size());
    std::string body, error;
    EXPECT_EQ(reader.next(&body, &error), FrameReader::Status::Error);
    EXPECT_EQ(reader.buffered(), 0u);
    const std::string good = frame("{}");
    reader.feed(good.data(), good.size());
    EXPECT_EQ(reader.next(&body, &error), FrameReader::Status::Message);
}

TEST(DapProtocol, DecodesRequestsAndNamesWhatIsWrong) {
    struct Case {
        const char* body;
        const char* error;  // nullptr: decodes
        int64_t seq;
    };
    const Case cases[] = {
        {R"({"seq":3,"type":"request","command":"threads"})", nullptr, 3},
        {R"({"seq":4,"type":"request","command":"next","arguments":{"threadId":1}})", nullptr, 4},
        {R"({"seq":5,"type":"request","command":"next","arguments":null})", nullptr, 5},
        {"{", "not JSON", 0},
        {"[1,2]", "not a JSON object", 0},
        {R"({"seq":6,"type":"event","event":"x"})", "not a request", 6},
        {R"({"type":"request","command":"x"})", "no sequence number", 0},
        {R"({"seq":7,"type":"request"})", "names no command", 7},
        {R"({"seq":8,"type":"request","command":""})", "names no command", 8},
        {R"({"seq":9,"type":"request","command":"x","arguments":[1]})", "not an object", 9},
    };
    for (const Case& c : cases) {
        std::string error;
        int64_t seq = -1;
        // seq starts at -1, so each case proves that decodeRequest writes it. It reports the
        // request's seq once one is readable, even when decoding then fails, and 0 when there is
        // none: for "{", "[1,2]" and a body without "seq".
        std::optional<Request> r = decodeRequest(c.body, &error, &seq);
        EXPECT_EQ(seq, c.seq) << c.body;
        if (!c.error) {
            EXPECT_TRUE(r) << c.body << ": " << error;
        } else {
            EXPECT_FALSE(r) << c.body;
            // The error is matched as a substring, so the wording around the named problem may
            // change.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.body << ": " << error;
        }
    }
}

TEST(DapProtocol, Base64RoundTripsAndRejectsNonsense) {
    // Lengths 0 to 4 cover each padding case. The last string has an explicit length so that its
    // leading NUL and the 0xff byte are kept.
    for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
        const std::string encoded = base64Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        EXPECT_EQ(base64Decode(encoded), s);
    }
    EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>("\xde\xad\xbe\xef"), 4), "3q2+7w==");
    // These are rejected: a character after padding, a length not a multiple of 4, characters
    // outside the alphabet, and "=" before the end.
    for (const char* bad : {"3q2+7w=x", "a", "####", "ab=c"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

// The adapter answers everything it is given with a response, even nonsense, before a session.
TEST(DapAdapter, ErrorResponsesForMalformedUnknownAndOutOfOrderRequests) {
    std::vector<json> sent;
    // The send callback parses what the adapter writes with a FrameReader, so each write must be
    // exactly one complete framed message.
    Adapter adapter(
        [&](const std::string& data) {
            FrameReader reader;
            reader.feed(data.data(), data.size());
            std::string body, error;
            ASSERT_EQ(reader.next(&body, &error), FrameReader::Status::Message);
            sent.push_back(json::parse(body));
        },
        "qmx-dap");
    // Every request must produce exactly one response, including nonsense and out-of-order
    // requests.
    auto request = [&](const std::string& body) {
        sent.clear();
        adapter.handle(body);
        EXPECT_EQ(sent.size(), 1u) << body;
        return sent.empty() ? json() : sent.back();
    };
    auto expectError = [&](const std::string& body, const std::string& words) {
        const json r = request(body);
        EXPECT_EQ(r.value("type", ""), "response") << body;
        // The default of true makes a response that lacks "success" fail this check.
        EXPECT_FALSE(r.value("success", true)) << body;
        EXPECT_NE(r.value("message", "").find(words), std::string::npos) << body << " -> " << r.dump();
    };
    expectError("not json", "not JSON");
    // Before any session, running commands name launch as missing, and launch names initialize as
    // missing.
    expectError(R"({"seq":1,"type":"request","command":"continue","arguments":{"threadId":1}})", "launch");
    expectError(R"({"seq":2,"type":"request","command":"launch","arguments":{}})", "initialize");
    const json init = request(R"({"seq":3,"type":"request","command":"initialize","arguments":{"adapterID":"qmx"}})");
    EXPECT_TRUE(init["success"]);
    EXPECT_EQ(init["request_seq"], 3);
    EXPECT_TRUE(init["body"]["supportsDataBreakpoints"]);
    EXPECT_TRUE(init["body"]["supportsReadMemoryRequest"]);
    // After initialize but before a successful launch, each of these commands is refused and the
    // refusal points to launch.
    for (const char* command : {"continue", "next", "stackTrace", "variables", "readMemory", "setBreakpoints", "evaluate",
                                "configurationDone", "pause"})
        expectError(std::string(R"({"seq":4,"type":"request","command":")") + command + R"(","arguments":{"threadId":1}})",
                    "launch");
    expectError(R"({"seq":5,"type":"request","command":"frobnicate"})", "does not support");
    // Launch validation names the offending part: a missing program, the program's file name, or
    // the "-S" option.
    expectError(R"({"seq":6,"type":"request","command":"launch","arguments":{}})", "program");
    expectError(R"({"seq":7,"type":"request","command":"launch","arguments":{"program":"x.ihx","variant":7}})", "x.ihx");
    expectError(R"({"seq":8,"type":"request","command":"launch","arguments":{"program":"/nonexistent/x.ihx"}})", "x.ihx");
    expectError(R"({"seq":9,"type":"request","command":"launch","arguments":{"program":"p","options":"-S9"}})", "-S");
    // A framing error also yields a failed response through the same callback, although no request
    // was decoded.
    adapter.frameError("a header block without Content-Length");
    ASSERT_FALSE(sent.empty());
    EXPECT_FALSE(sent.back()["success"]);
    // threads is answered without a launched session and reports a single thread.
    const json threads = request(R"({"seq":10,"type":"request","command":"threads"})");
    EXPECT_EQ(threads["body"]["threads"].size(), 1u);
    EXPECT_TRUE(request(R"({"seq":11,"type":"request","command":"disconnect"})")["success"]);
    EXPECT_TRUE(adapter.finished());
}
