/*
 * Drives StreamDecoder directly, with no process or port: a Feed lists connections with their
 * bytes, one arrival time each and whether they close, and decode() replays it as open_connection,
 * receive in chunks, close_connection and an optional stop, then returns the Report. Correct
 * streams of several sizes must verify whole, byte by byte and in 511-byte pieces. Streams damaged
 * in one known way must fail with the exact fault kind, connection, offset, expectation and byte,
 * at three chunk sizes. Further tests cover stop verdicts, captures without times, stage offsets
 * and random single-byte mutations.
 */
#include "decoder.hpp"
#include "report.hpp"
#include "streams.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace printer::test {
namespace {

using namespace std::chrono_literals;

// duration_cast truncates toward zero, so 3.5 becomes 3.5 s in Timestamp's ticks and anything
// finer than a tick is dropped.
Timestamp at(double seconds) {
    return std::chrono::duration_cast<Timestamp>(std::chrono::duration<double>(seconds));
}

// time is one stamp given to every chunk of the connection; close set to false leaves the
// connection open, so a later stop finds the decoder mid-connection.
struct Connection {
    Bytes bytes;
    double time = 0; // when its bytes arrive, in seconds
    bool close = true;
};

struct Feed {
    std::vector<Connection> connections;
    std::optional<Bytes> expected_image;
    bool timed = true;
    std::size_t chunk = 0; // 0: each connection in one piece
};

// Each call builds a fresh decoder. The expected_image span points into the feed's optional, which
// outlives the decoder because both live only in this call. image_sink appends every image piece
// the decoder hands out, in order.
Report decode(const Feed &feed, Bytes *image_out = nullptr, bool stop = false) {
    DecoderOptions options;
    options.check_pause = feed.timed;
    if (feed.expected_image)
        options.expected_image = std::span<const std::uint8_t>(*feed.expected_image);
    if (image_out)
        options.image_sink = [image_out](std::span<const std::uint8_t> b) {
            image_out->insert(image_out->end(), b.begin(), b.end());
        };
    StreamDecoder decoder(options);
    for (const Connection &c : feed.connections) {
        decoder.open_connection();
        // An empty connection never reaches receive: the loop below does not run, so it is only
        // opened and closed; the max only keeps step above zero.
        const std::size_t step = feed.chunk ? feed.chunk : std::max<std::size_t>(1, c.bytes.size());
        for (std::size_t i = 0; i < c.bytes.size(); i += step) {
            const std::size_t n = std::min(step, c.bytes.size() - i);
            // Untimed feeds pass no timestamp at all, matching check_pause being off.
            decoder.receive(std::span(c.bytes).subspan(i, n),
                            feed.timed ? std::optional(at(c.time)) : std::nullopt);
        }
        if (c.close)
            decoder.close_connection();
    }
    if (stop)
        decoder.stop("the time-out");
    return decoder.report();
}

Feed feed_of(std::vector<Connection> connections) {
    Feed f;
    f.connections = std::move(connections);
    return f;
}

// The transfer arrives 3.5 s after the prelude, above the 3.000 s minimum the pause_too_short case
// shows, so good feeds pass the pause check and report a pause of 3.5.
Feed good_feed(const Stream &s) {
    return feed_of({{s.prelude, 0.0}, {s.transfer, 3.5}});
}

// The expected counts follow make_stream: blocks is size / block_size, tail is size % block_size,
// checksum is the byte sum mod 65536; 5121 bytes of 3 give 1 block, tail 1, checksum 15363.
struct GoodCase {
    const char *name;
    Bytes image;
    std::uint16_t blocks;
    std::uint16_t tail;
    std::uint16_t checksum;
};

void PrintTo(const GoodCase &c, std::ostream *os) {
    *os << c.name;
}

class GoodStreams : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodStreams, VerifyInOnePieceAndByteByByte) {
    const GoodCase &c = GetParam();
    const Stream s = make_stream(c.image);
    // Chunk 0 feeds each connection whole; 1 splits at every byte; 511 does not divide 5120, so
    // pieces straddle the header, block, tail and checksum boundaries.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{511}}) {
        Feed feed = good_feed(s);
        feed.chunk = chunk;
        Bytes saved;
        const Report r = decode(feed, &saved);
        ASSERT_TRUE(r.verified) << "chunk " << chunk << ": " << verdict_text(r);
        EXPECT_EQ(r.block_count, c.blocks);
        EXPECT_EQ(r.tail_length, c.tail);
        EXPECT_EQ(r.checksum_received, c.checksum);
        EXPECT_EQ(r.checksum_computed, c.checksum);
        EXPECT_EQ(r.image_received, c.image.size());
        EXPECT_EQ(saved, c.image);
        ASSERT_TRUE(r.pause_seconds);
        EXPECT_NEAR(*r.pause_seconds, 3.5, 1e-6);
    }
    // The same bytes must also match the image they were made from.
    Feed feed = good_feed(s);
    feed.expected_image = c.image;
    EXPECT_TRUE(decode(feed).verified);
}

// 12345 = 2 * 5120 + 2105, and 12345 * 10 = 123450 wraps to 57914.
INSTANTIATE_TEST_SUITE_P(Sizes, GoodStreams,
                         ::testing::Values(GoodCase{"empty", {}, 0, 0, 0x0000},
                                           GoodCase{"hundred_ones", Bytes(100, 1), 0, 100, 100},
                                           GoodCase{"one_block", Bytes(5120, 2), 1, 0, 10240},
                                           GoodCase{"block_and_byte", Bytes(5121, 3), 1, 1, 15363},
                                           // 0xFF * 300 = 76500: the checksum wraps past 65535.
                                           GoodCase{"checksum_wraps", Bytes(300, 0xFF), 0, 300,
                                                    76500 - 65536},
                                           GoodCase{"two_blocks_and_tail", Bytes(12345, 0x0A), 2,
                                                    2105, (12345 * 10) % 65536}),
                         [](const auto &p) { return std::string(p.param.name); });

// A corrupted stream and the fault it must be reported with.
struct BadCase {
    // offset counts from the start of the named connection; image_offset is set only when the
    // fault is placed inside the image; got is empty when the stream ended instead of giving a
    // wrong byte.
    const char *name;
    Feed feed;
    FaultKind kind;
    int connection;
    std::uint64_t offset;
    std::optional<std::uint64_t> image_offset;
    std::string expected; // contained in the expectation
    std::optional<std::uint8_t> got;
};

void PrintTo(const BadCase &c, std::ostream *os) {
    *os << c.name;
}

class BadStreams : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadStreams, FailAtTheFirstWrongByte) {
    const BadCase &c = GetParam();
    // 777 exceeds the header and splits the image off block boundaries.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{777}}) {
        Feed feed = c.feed;
        feed.chunk = chunk;
        const Report r = decode(feed);
        ASSERT_FALSE(r.verified);
        ASSERT_TRUE(r.fault);
        const Fault &f = *r.fault;
        EXPECT_EQ(f.kind, c.kind) << f.message;
        EXPECT_EQ(f.connection, c.connection) << f.message;
        EXPECT_EQ(f.offset, c.offset) << f.message;
        EXPECT_EQ(f.image_offset, c.image_offset) << f.message;
        EXPECT_NE(f.expected.find(c.expected), std::string::npos) << f.message;
        EXPECT_EQ(f.got, c.got) << f.message;
        const std::string verdict = verdict_text(r);
        EXPECT_EQ(verdict.rfind("FAILED: ", 0), 0u) << verdict;
    }
}

// Builds a correct stream for the image, then applies one change to it.
Stream with(const Bytes &image, void (*change)(Stream &)) {
    Stream s = make_stream(image);
    change(s);
    return s;
}

const Bytes image5121 = RandomImage(5121, 7);
const Stream good5121 = make_stream(image5121);
const std::size_t end5121 = good5121.transfer.size(); // 5140

// Every case starts from good_feed, so timing is right and only the change under test can fail it.
BadCase bad(const char *name, const Stream &s, FaultKind kind, int connection, std::uint64_t offset,
            std::optional<std::uint64_t> image_offset, std::string expected,
            std::optional<std::uint8_t> got) {
    return BadCase{name,         good_feed(s),        kind, connection, offset,
                   image_offset, std::move(expected), got};
}

std::vector<BadCase> bad_cases() {
    using K = FaultKind;
    std::vector<BadCase> cases;
    // The transfer layout follows make_stream: header_bytes fills offsets 0 to 12, block count low
    // and high at 13 and 14, tail length low and high at 15 and 16, image from 17, then checksum
    // low and high.
    cases.push_back(bad("wrong_prelude_byte",
                        with(image5121, [](Stream &s) { s.prelude[3] = 0x4E; }), K::wrong_byte, 1,
                        3, {}, "0x4F", 0x4E));
    cases.push_back(bad("short_prelude", with(image5121, [](Stream &s) { s.prelude.pop_back(); }),
                        K::ended_early, 1, 4, {}, "0x0D", {}));
    cases.push_back(bad("byte_after_prelude",
                        with(image5121, [](Stream &s) { s.prelude.push_back(0x0D); }),
                        K::extra_byte, 1, 5, {}, "end of connection 1", 0x0D));
    // With the first transfer byte gone, offset 5, where the sixth CR belongs, holds the byte that
    // followed it.
    cases.push_back(bad("missing_cr",
                        with(image5121, [](Stream &s) { s.transfer.erase(s.transfer.begin()); }),
                        K::wrong_byte, 2, 5, {}, "0x0D (CR 6 of 6)", 0x7E));
    cases.push_back(bad("cooked_lf_to_crlf",
                        with(image5121, [](Stream &s) { s.transfer = cooked(s.transfer); }),
                        K::wrong_byte, 2, 9, {}, "0x0A (LF of the start command)", 0x0D));
    // The block count's high byte is limited to 0x00..0x7F, so 0x80 fails at offset 14 itself.
    cases.push_back(bad("negative_block_count",
                        with(image5121, [](Stream &s) { s.transfer[14] = 0x80; }), K::wrong_byte, 2,
                        14, {}, "0x00..0x7F", 0x80));
    // A tail of 5120 (0x1400) would be a whole block; the tail's high byte is limited to 0x13, so
    // the fault lands at offset 16.
    cases.push_back(bad("tail_length_5120",
                        with(image5121,
                             [](Stream &s) {
                                 s.transfer[15] = 0x00;
                                 s.transfer[16] = 0x14;
                             }),
                        K::wrong_byte, 2, 16, {}, "0x00..0x13", 0x14));
    // Two blocks announced, one sent: the rest of the stream is taken as image, then it ends.
    cases.push_back(bad("block_count_too_high",
                        with(image5121, [](Stream &s) { s.transfer[13] = 2; }), K::ended_early, 2,
                        end5121, 5123, "image byte 5123 of 10241", {}));
    // One byte fewer announced: the last image byte is read as the checksum's low byte.
    cases.push_back(bad("tail_length_too_low",
                        with(image5121, [](Stream &s) { s.transfer[15] = 0; }), K::wrong_byte, 2,
                        end5121 - 3, {}, "checksum, low byte", image5121.back()));
    {
        Stream s = good5121;
        // Flipping one checksum bit leaves everything before it correct, so the fault is exactly
        // at that byte.
        s.transfer[end5121 - 2] ^= 0x01;
        cases.push_back(bad("wrong_checksum_low", s, K::wrong_byte, 2, end5121 - 2, {},
                            "checksum, low byte", s.transfer[end5121 - 2]));
    }
    {
        Stream s = good5121;
        s.transfer[end5121 - 1] ^= 0x80;
        cases.push_back(bad("wrong_checksum_high", s, K::wrong_byte, 2, end5121 - 1, {},
                            "checksum, high byte", s.transfer[end5121 - 1]));
    }
    {
        // A changed image byte shows in the checksum.
        Stream s = good5121;
        // Flipping bit 0x10 of one image byte changes the sum by 16, which shows in the checksum's
        // low byte; without an expected image nothing earlier can catch it.
        s.transfer[17 + 4000] ^= 0x10;
        cases.push_back(bad("image_byte_changed", s, K::wrong_byte, 2, end5121 - 2, {},
                            "checksum, low byte", s.transfer[end5121 - 2]));
        // Against the expected image it shows where it is.
        BadCase c = bad("image_byte_differs_from_file", s, K::wrong_byte, 2, 17 + 4000, 4000, {},
                        s.transfer[17 + 4000]);
        c.feed.expected_image = image5121;
        char want[8];
        // "0x" plus two hex digits and the terminator need 5 of the 8 chars.
        std::snprintf(want, sizeof want, "0x%02X", image5121[4000]);
        c.expected = want;
        cases.push_back(c);
    }
    {
        // A tail byte that differs is placed in the tail, even when it comes in one read with
        // the blocks before it.
        Stream s = good5121;
        // Offset 17 + 5120 is the first tail byte, image offset 5120; with chunk 0 it arrives in
        // the same receive as the whole block.
        s.transfer[17 + 5120] ^= 0x10;
        BadCase c = bad("tail_byte_differs_from_file", s, K::wrong_byte, 2, 17 + 5120, 5120,
                        "(image byte 5120 of 5121, in the tail)", s.transfer[17 + 5120]);
        c.feed.expected_image = image5121;
        cases.push_back(c);
    }
    {
        // A stream that is right in itself but for another image than the file.
        BadCase c = bad("counts_differ_from_file", make_stream(RandomImage(5120)), K::wrong_byte, 2,
                        15, {}, "0x01 (tail length, low byte)", 0x00);
        // A 5120-byte image announces 1 block and tail 0; against the 5121-byte file the block
        // count agrees and the first mismatch is the tail length's low byte at offset 15.
        c.feed.expected_image = image5121;
        cases.push_back(c);
    }
    {
        Stream s = good5121;
        // Keeps the header and 3000 image bytes, so the stream ends while image byte 3000 is
        // awaited.
        s.transfer.resize(17 + 3000);
        cases.push_back(bad("ends_in_the_image", s, K::ended_early, 2, 17 + 3000, 3000,
                            "image byte 3000 of 5121", {}));
    }
    {
        Stream s = good5121;
        // Only the checksum's high byte is missing.
        s.transfer.pop_back();
        cases.push_back(
            bad("ends_in_the_checksum", s, K::ended_early, 2, end5121 - 1, {}, "high byte", {}));
    }
    {
        Stream s = good5121;
        // Any byte after the checksum is extra, placed at end5121, one past the last valid offset.
        s.transfer.push_back(0x00);
        cases.push_back(bad("byte_after_checksum", s, K::extra_byte, 2, end5121, {},
                            "end of connection 2", 0x00));
    }
    {
        BadCase c = bad("pause_too_short", good5121, K::pause, 2, 0, {}, "at least 3.000 s", {});
        // 2.9 s is below the 3.000 s minimum; the fault is at offset 0 of connection 2, before any
        // of its bytes count.
        c.feed.connections[1].time = 2.9;
        cases.push_back(c);
    }
    {
        BadCase c = bad("third_connection", good5121, K::extra_connection, 3, 0, {},
                        "no further connection", {});
        // An empty third connection at 4.0 s fails on its opening alone, at offset 0.
        c.feed.connections.push_back({{}, 4.0});
        cases.push_back(c);
    }
    {
        // A sender that skips the prelude: its transfer comes first and fails as a prelude.
        BadCase c = bad("no_prelude_connection", good5121, K::wrong_byte, 1, 2, {},
                        "prelude connection may be missing", 0x0D);
        // The transfer alone becomes connection 1 and is checked as a prelude; it fails at offset
        // 2, so its first two bytes pass.
        c.feed.connections.erase(c.feed.connections.begin());
        cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Corruptions, BadStreams, ::testing::ValuesIn(bad_cases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(Decoder, StopSaysHowFarTheStreamGot) {
    Stream s = make_stream(RandomImage(9000));
    // 9000 = 5120 + 3880, so cutting at 6000 image bytes stops inside the tail.
    s.transfer.resize(17 + 6000); // into the tail
    Feed feed = good_feed(s);
    // Left open, the cut transfer is not an early end; only stop ends it, as a stopped fault.
    feed.connections[1].close = false;
    const Report r = decode(feed, nullptr, /*stop=*/true);
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->kind, FaultKind::stopped);
    EXPECT_EQ(r.stage, Stage::tail);
    EXPECT_EQ(r.transfer.bytes, 17u + 6000u);
    EXPECT_EQ(r.image_received, 6000u);
    EXPECT_EQ(verdict_text(r), "INCOMPLETE: stopped by the time-out at connection 2 offset 6017 "
                               "(image offset 6000) (tail), waiting for image byte 6000 of 9000 "
                               "(in the tail)");

    // Stopped between the connections, and before any.
    const Feed only_prelude = feed_of({{s.prelude, 0.0}});
    EXPECT_EQ(verdict_text(decode(only_prelude, nullptr, true)),
              "INCOMPLETE: stopped by the time-out while waiting for connection 2");
    // With no connections at all, stop comes before any open.
    EXPECT_EQ(verdict_text(decode(Feed{}, nullptr, true)),
              "INCOMPLETE: stopped by the time-out while waiting for connection 1");
}

TEST(Decoder, CapturesWithoutTimesSkipThePause) {
    Feed feed = good_feed(good5121);
    // Without times the pause cannot be measured, so pause_seconds stays empty and verification
    // still succeeds.
    feed.timed = false;
    const Report r = decode(feed);
    EXPECT_TRUE(r.verified);
    EXPECT_FALSE(r.pause_seconds);
}

TEST(Decoder, PlacesTheStagesOnceTheCountsAreIn) {
    StreamDecoder decoder;
    decoder.open_connection();
    decoder.receive(good5121.prelude);
    decoder.close_connection();
    decoder.open_connection();
    // Right after the second open only the block stage has an offset, 17, set by the fixed header
    // length; tail and checksum stay unplaced until the counts arrive.
    EXPECT_EQ(decoder.stage_offset(Stage::blocks), 17u);
    EXPECT_FALSE(decoder.stage_offset(Stage::tail));
    decoder.receive(std::span(good5121.transfer).first(17));
    EXPECT_EQ(decoder.stage(), Stage::blocks);
    // Once the 17 header bytes are in, 1 block and tail 1 place the tail at 17 + 5120 and the
    // checksum one byte later.
    EXPECT_EQ(decoder.stage_offset(Stage::tail), 17u + 5120u);
    EXPECT_EQ(decoder.stage_offset(Stage::checksum), 17u + 5121u);
}

// Any single changed, added or dropped byte anywhere, however the bytes are split up, must fail.
TEST(Decoder, NoSingleByteMutationPasses) {
    // A fixed seed makes every round repeatable, so a failing size and round can be replayed.
    std::mt19937 rng(12345);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5121}}) {
        const Stream s = make_stream(RandomImage(size, 3));
        for (int round = 0; round < 600; ++round) {
            Stream m = s;
            // The prelude is mutated in about 1 round in 8, the transfer otherwise.
            Bytes &target = rng() % 8 == 0 ? m.prelude : m.transfer;
            const std::size_t pos = rng() % (target.size() + 1);
            const auto value = static_cast<std::uint8_t>(rng());
            switch (rng() % 3) {
            case 0:
                // pos may equal the size only for an insert at the end; change and erase skip that
                // round.
                if (pos == target.size())
                    continue;
                // OR-ing in 1 keeps the XOR mask nonzero, so the byte always changes.
                target[pos] ^= static_cast<std::uint8_t>(value | 1);
                break;
            case 1:
                target.insert(target.begin() + static_cast<std::ptrdiff_t>(pos), value);
                break;
            default:
                if (pos == target.size())
                    continue;
                target.erase(target.begin() + static_cast<std::ptrdiff_t>(pos));
                break;
            }
            Feed feed = good_feed(m);
            // A chunk size from 1 to 600 for each round.
            feed.chunk = 1 + rng() % 600;
            const Report r = decode(feed);
            ASSERT_FALSE(r.verified) << "size " << size << " round " << round;
            ASSERT_TRUE(r.fault);
        }
    }
}

} // namespace
} // namespace printer::test
