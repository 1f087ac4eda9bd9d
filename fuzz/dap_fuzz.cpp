// qmx-dap's input side: any byte stream through the framing, and every body through the
// request decoding and the adapter (before a session: launch and attach, which start an
// emulator, are left out). Each message gets exactly one answer, and what the adapter writes
// is a well-formed frame of JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter.h"
#include "protocol.h"

using namespace qmx::dap;

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks how the stream is cut into reads.
    const size_t chunk = 1 + data[0] % 64;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    size_t answers = 0;
    Adapter adapter(
        [&](const std::string& out) {
            FrameReader reader;
            reader.feed(out.data(), out.size());
            std::string body, error;
            check(reader.next(&body, &error) == FrameReader::Status::Message, "the adapter wrote a bad frame");
            check(reader.buffered() == 0, "the adapter wrote bytes after its frame");
            const json message = json::parse(body, nullptr, false);
            check(message.is_object() && message.contains("seq") && message.contains("type"), "the adapter wrote a bad message");
            if (message["type"] == "response") ++answers;
        },
        "qmx-dap");
    FrameReader reader;
    for (size_t at = 0; at < stream.size() && !adapter.finished(); at += chunk) {
        reader.feed(stream.data() + at, std::min(chunk, stream.size() - at));
        for (;;) {
            std::string body, error;
            const FrameReader::Status status = reader.next(&body, &error);
            if (status == FrameReader::Status::NeedMore) break;
            const size_t before = answers;
            if (status == FrameReader::Status::Error) {
                adapter.frameError(error);
            } else {
                std::string why;
                int64_t seq = 0;
                std::optional<Request> r = decodeRequest(body, &why, &seq);
                if (r && (r->command == "launch" || r->command == "attach")) continue;
                adapter.handle(body);
            }
            check(answers == before + 1, "a message did not get exactly one response");
            if (adapter.finished()) break;
        }
    }
    return 0;
}
