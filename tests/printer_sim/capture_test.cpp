// printer-sim --decode on a capture the real program made through a regular
// file: the download it is, and a damaged copy failed at the first wrong byte.
#include "../support/sim_download.h"

#include <gtest/gtest.h>

#include <functional>

using Offset = long long;

namespace {

// A capture made through a regular file decodes as the download it is; a
// damaged copy fails at the first wrong byte.
TEST(Capture, DecodeFindsTheFirstWrongByte) {
    TTempDir dir("fwd-sim-e2e");
    const Bytes image = RandomImage(3 * kBlock + 100, 11);
    const std::string imagePath = dir / "image.bin", capturePath = dir / "capture.bin";
    WriteFile(imagePath, image);
    WriteFile(capturePath, {});
    auto program = StartDownload(capturePath, imagePath);
    ASSERT_EQ(program->Wait(30), 0) << program->Err();
    EXPECT_EQ(program->Out(), FinishText(image));
    const Bytes capture = ReadFile(capturePath);
    ASSERT_EQ(capture.size(), 5 + kHeader + image.size() + 2);

    const size_t imageOffset = 7000, checksumOffset = kHeader + image.size();
    struct Case {
        const char *name;
        std::function<void(Bytes &)> damage;
        bool expectImage;
        // What the report says; offsets are in connection 2.
        const char *verdict, *kind;
        long long offset, got; // got -1: none
    } cases[] = {
        {"intact", [](Bytes &) {}, true, "verified", "", 0, 0},
        {"image byte changed", [&](Bytes &c) { c[5 + kHeader + imageOffset] ^= 0x01; }, true,
         "failed", "wrong_byte", Offset(kHeader + imageOffset), image[imageOffset] ^ 0x01},
        // Without the image only the checksum shows the change.
        {"image byte changed, no image", [&](Bytes &c) { c[5 + kHeader + imageOffset] ^= 0x01; },
         false, "failed", "wrong_byte", Offset(checksumOffset), capture[5 + checksumOffset]},
        // What a line left cooked does to the start command's LF.
        {"CR before LF", [](Bytes &c) { c.insert(c.begin() + 5 + 9, 0x0D); }, true, "failed",
         "wrong_byte", 9, 0x0D},
        {"last byte cut", [](Bytes &c) { c.pop_back(); }, true, "failed", "ended_early",
         Offset(checksumOffset + 1), -1},
        {"byte after the checksum", [](Bytes &c) { c.push_back(0x0D); }, true, "failed",
         "extra_byte", Offset(checksumOffset + 2), 0x0D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copy = capture;
        c.damage(copy);
        std::string path = dir / "copy.bin";
        WriteFile(path, copy);
        std::vector<std::string> args = {"--decode", path, "--json"};
        if (c.expectImage)
            args.insert(args.end(), {"--expect-image", imagePath});
        TPrinterSim sim(args);
        int status = sim.Finish(20);
        std::string json = sim.Json();
        TReport r(json);
        EXPECT_EQ(r.Text("verdict"), c.verdict) << json;
        if (std::string(c.verdict) == "verified") {
            EXPECT_EQ(status, 0) << json;
            EXPECT_TRUE(r.IsNull("fault")) << json;
            continue;
        }
        EXPECT_EQ(status, 1) << json;
        EXPECT_EQ(r.Text("fault.kind"), c.kind) << json;
        EXPECT_EQ(r.Int("fault.connection"), 2) << json;
        EXPECT_EQ(r.Int("fault.offset"), c.offset) << json;
        if (c.got < 0) {
            EXPECT_TRUE(r.IsNull("fault.got")) << json;
        } else {
            EXPECT_EQ(r.Int("fault.got"), c.got) << json;
        }
        if (std::string(c.name) == "image byte changed") {
            EXPECT_EQ(r.Int("fault.image_offset"), Offset(imageOffset)) << json;
        }
    }
}

} // namespace
