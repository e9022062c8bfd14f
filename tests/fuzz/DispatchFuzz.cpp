// The dispatchers' port's answers on arbitrary request streams (read events as in
// RequestFuzz: a 16-bit little-endian length and that many bytes), for an account of
// one fleet over a store that holds two: whatever the requests say, no answer carries
// anything of the other fleet's vehicle, and every reply travels in parts of 1 to
// 1024 data bytes that join to its compressed text.

#include <filesystem>
#include <future>

#include "Deployment.h"
#include "Fuzz.h"
#include "dispatch/DispatchAnswers.h"
#include "platform/ByteBuffer.h"
#include "platform/Cp1251.h"
#include "protocol/MultiPart.h"
#include "protocol/Zip.h"
#include "store/Store.h"

namespace {

Report At(const char* token, int64_t fixTimeMs, double lat, double lon) {
    Report report;
    report.Token = token;
    report.FixTimeMs = fixTimeMs;
    report.Latitude = lat;
    report.Longitude = lon;
    report.Speed = 12.5;
    return report;
}

// North: A100 with a day of fixes, B200 with none; south: C300 with fixes. The account
// "dispatcher" sees north.
Store& TheStore() {
    static const std::unique_ptr<Store> store = [] {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("korvenet-dispatch-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto opened = OpenStore("sqlite:" + (folder / "fuzz.db").string());
        opened->AddFleet("north");
        opened->AddFleet("south");
        opened->AddDevice({0, "A100", "north one", 0, "token-a100-0123456789", {}}, "north");
        opened->AddDevice({0, "B200", "", 0, "token-b200-0123456789", {}}, "north");
        opened->AddDevice({0, "C300", "south one", 0, "token-c300-0123456789", {}}, "south");
        opened->AddAccount("dispatcher", "not used", {"north"});
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        std::vector<Report> reports;
        for (int i = 0; i < 300; ++i) {
            reports.push_back(At("token-a100-0123456789", now - i * 300'000, 48.7, 44.5));
            reports.push_back(At("token-c300-0123456789", now - i * 300'000, -33.9, 151.2));
        }
        std::promise<void> stored;
        opened->Submit(reports, [&](ReportSink::Result) { stored.set_value(); });
        stored.get_future().wait();
        return opened;
    }();
    return *store;
}

void CheckParts(const QByteArray& text) {
    TByteBuffer buffer(text);
    ZipStream(buffer, 1);
    const QList<QByteArray> parts = SplitReply(buffer.Bytes(), MaxDataLength);
    FUZZ_CHECK(!parts.isEmpty());
    QByteArray joined;
    for (const QByteArray& part : parts) {
        FUZZ_CHECK(part.size() >= 1 && part.size() <= MaxDataLength);
        joined += part;
    }
    FUZZ_CHECK(joined == buffer.Bytes());
}

void Answer(DispatchAnswers& answers, const TRequest& request) {
    const auto answer = answers.To(request, "dispatcher");
    if (!answer) {
        FUZZ_CHECK(request.Header.Command == cmdTrace && !TraceSinceOf(request.Data));
        return;
    }
    FUZZ_CHECK(answer->Command == request.Header.Command);
    FUZZ_CHECK(!answer->Text.contains("C300") && !answer->Text.contains("3354."));
    const QByteArray number = AvtoIdOf(request.Data);
    switch (answer->Command) {
        case cmdDirectory:
            FUZZ_CHECK(answer->Text.startsWith("1%A100%north one%$GPRMC,") &&
                       answer->Text.count("\r\n") == 2 &&
                       answer->Text.endsWith("\r\n1%B200%%\r\n"));
            break;
        case cmdPosition:
            FUZZ_CHECK(answer->Text == Cp1251::Encode(u"Нет такой машины") ||
                       (number == "A100" && answer->Text.startsWith("A100%$GPRMC,")) ||
                       (number == "B200" && answer->Text == "B200%\r\n"));
            break;
        case cmdTrace:
            // At most a day and two hours of one fix every 5 minutes, all of A100.
            FUZZ_CHECK(answer->Text.count("\r\n") <= 26 * 12 + 1);
            FUZZ_CHECK(answer->Text.count(",A,A100,") == answer->Text.count("\r\n"));
            break;
        default:
            FUZZ_CHECK(false);
    }
    CheckParts(answer->Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DispatchAnswers answers(TheStore(), 26 * 3'600'000);
    QByteArray input;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        input += fuzz::Bytes(data + at, length);
        at += length;
        TRequest request;
        TRequestRead read;
        while ((read = TakeRequest(input, Deployment::TickDifference, request)) ==
               TRequestRead::Taken) {
            if (request.Header.Command != cmdLogon && request.Header.Command != cmdNextPart) {
                Answer(answers, request);
            }
        }
        if (read == TRequestRead::Bad) {
            break;  // the connection is dropped
        }
    }
    return 0;
}
