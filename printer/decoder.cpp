/*
 * Checks a printer byte stream that arrives over two connections: first a fixed prelude, then a
 * transfer made of a header, the image's blocks and tail, and a two-byte checksum. Callers feed
 * chunks through receive, end each connection with close_connection, and may record outside faults
 * with stop or unclear_boundary. report reads the result at any time. StreamDecoder keeps one
 * position, offset_, counted within the current connection, plus a stage, and records at most one
 * fault, the first. Once parsing_ is false, later bytes only advance offset_. The options may give
 * an expected image to compare against and a sink that receives the image bytes.
 */
#include "decoder.hpp"

#include <algorithm>
#include <cstdio>

namespace printer {

namespace {

std::string hex(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(b));
    return text;
}

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// Only valid for offsets 0 to 12; the callers check o < 13 before calling.
const char *header_byte_name(std::uint64_t offset) {
    static const char *const names[13] = {"CR 1 of 6",
                                          "CR 2 of 6",
                                          "CR 3 of 6",
                                          "CR 4 of 6",
                                          "CR 5 of 6",
                                          "CR 6 of 6",
                                          "'~' of the start command",
                                          "'N' of the start command",
                                          "CR of the start command",
                                          "LF of the start command",
                                          "'G' of the start command",
                                          "'O' of the start command",
                                          "blank of the start command"};
    return names[offset];
}

// Covers offsets 13 to 16; any other value falls to the tail length's high byte.
const char *count_byte_name(std::uint64_t offset) {
    switch (offset) {
    case 13:
        return "block count, low byte";
    case 14:
        return "block count, high byte";
    case 15:
        return "tail length, low byte";
    default:
        return "tail length, high byte";
    }
}

} // namespace

const char *stage_name(Stage stage) {
    switch (stage) {
    case Stage::prelude:
        return "prelude";
    case Stage::header:
        return "header";
    case Stage::blocks:
        return "blocks";
    case Stage::tail:
        return "tail";
    case Stage::checksum:
        return "checksum";
    case Stage::end:
        return "end";
    case Stage::done:
        return "done";
    }
    // Reached only for a value outside the named stages.
    return "?";
}

std::optional<Stage> stage_from_name(std::string_view name) {
    // Only the first five stages can be named, so "end" and "done" give nullopt.
    for (Stage s : {Stage::prelude, Stage::header, Stage::blocks, Stage::tail, Stage::checksum}) {
        if (name == stage_name(s))
            return s;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Report::image_size() const {
    // Needs both counts; with either missing, no size is known.
    if (!block_count || !tail_length)
        return std::nullopt;
    return image_size_of(*block_count, *tail_length);
}

StreamDecoder::StreamDecoder(DecoderOptions options) : options_(std::move(options)) {
    // The counts are stored little-endian. For example, an image of three whole blocks plus 10
    // bytes gives blocks 3 and tail 10, which become 0x03, 0x00, 0x0A, 0x00.
    if (options_.expected_image) {
        // The counts the expected image needs; an image too large for the format cannot be
        // matched, so no count can be right.
        const std::uint64_t size = options_.expected_image->size();
        expected_counts_ok_ = size <= max_image_size;
        const std::uint64_t blocks = size / block_size;
        const std::uint64_t tail = size % block_size;
        expected_counts_[0] = static_cast<std::uint8_t>(blocks & 0xFF);
        expected_counts_[1] = static_cast<std::uint8_t>((blocks >> 8) & 0xFF);
        expected_counts_[2] = static_cast<std::uint8_t>(tail & 0xFF);
        expected_counts_[3] = static_cast<std::uint8_t>((tail >> 8) & 0xFF);
    }
}

void StreamDecoder::fail(FaultKind kind, std::uint64_t offset, std::string expected,
                         std::optional<std::uint8_t> got,
                         std::optional<std::uint64_t> image_offset) {
    // Only the first fault is kept, so its message names where the stream first went wrong.
    if (fault_)
        return;
    Fault f;
    f.kind = kind;
    // A fault raised before any connection opened is still reported as connection 1.
    f.connection = std::max(connections_, 1);
    f.offset = offset;
    f.image_offset = image_offset;
    f.expected = std::move(expected);
    f.got = got;
    std::string where = "connection " + std::to_string(f.connection);
    if (kind != FaultKind::extra_connection)
        where += " offset " + std::to_string(offset);
    if (image_offset)
        where += " (image offset " + std::to_string(*image_offset) + ")";
    std::string got_text;
    if (got)
        got_text = hex(*got);
    else if (kind == FaultKind::ended_early)
        got_text = "the end of the connection";
    // For example: "connection 2 offset 20 (image offset 3): expected 0x41 (...), got 0x42"; an
    // early end reads "got the end of the connection".
    f.message = where + ": expected " + f.expected;
    if (!got_text.empty())
        f.message += ", got " + got_text;
    fault_ = std::move(f);
}

void StreamDecoder::open_connection() {
    // Closing an open connection first runs its end-of-connection checks before the count moves
    // on.
    if (open_)
        close_connection();
    ++connections_;
    open_ = true;
    offset_ = 0;
    // Only a prelude and a transfer connection are allowed; a third is a fault and stops all
    // checking.
    if (connections_ >= 3) {
        fail(FaultKind::extra_connection, 0, "no further connection after the transfer",
             std::nullopt);
        parsing_ = false;
    }
}

void StreamDecoder::receive(std::span<const std::uint8_t> bytes, std::optional<Timestamp> at) {
    // Empty chunks are ignored so they cannot open a connection.
    if (bytes.empty())
        return;
    if (!open_)
        open_connection();
    // Byte counts and timestamps are kept only for the first two connections.
    if (connections_ <= 2) {
        ConnectionSummary &c = conn_[connections_ - 1];
        c.bytes += bytes.size();
        if (at) {
            if (!c.first_byte)
                c.first_byte = at;
            c.last_byte = at;
        }
    }
    // The pause is measured once, at the first timed chunk of connection 2, from connection 1's
    // last byte. For example, with a minimum of 1.0 s and a tolerance of 0.05 s, a 0.9 s pause
    // gives 0.95 < 1.0, which is a fault.
    if (connections_ == 2 && offset_ == 0 && at && conn_[0].last_byte) {
        const auto pause = *at - *conn_[0].last_byte;
        pause_seconds_ = std::chrono::duration<double>(pause).count();
        if (options_.check_pause && pause + options_.pause_tolerance < options_.min_pause &&
            parsing_) {
            fail(FaultKind::pause, 0,
                 "a pause of at least " +
                     seconds_text(std::chrono::duration<double>(options_.min_pause).count()) +
                     " after connection 1, got " + seconds_text(*pause_seconds_),
                 std::nullopt);
        }
    }
    // After a fault, or in a third connection, bytes are only counted.
    if (!parsing_ || connections_ > 2) {
        offset_ += bytes.size();
        return;
    }
    if (connections_ == 1)
        receive_prelude(bytes);
    else
        receive_transfer(bytes);
}

void StreamDecoder::receive_prelude(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if (!parsing_) {
            ++offset_;
            continue;
        }
        // Any byte past the prelude's length in connection 1 is an extra byte.
        if (offset_ >= prelude_size) {
            fail(FaultKind::extra_byte, offset_, "the end of connection 1", b);
            parsing_ = false;
        } else if (b != prelude_bytes[offset_]) {
            std::string expected = expectation_at(offset_);
            // The header also begins with CRs, so a CR here hints that the prelude connection was
            // skipped.
            if (offset_ == 2 && b == 0x0D)
                expected += " (connection 1 looks like a transfer: the prelude connection may be "
                            "missing)";
            fail(FaultKind::wrong_byte, offset_, expected, b);
            parsing_ = false;
        }
        ++offset_;
    }
}

void StreamDecoder::receive_transfer(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!parsing_) {
            offset_ += bytes.size() - i;
            return;
        }
        const std::uint8_t b = bytes[i];
        switch (stage_) {
        case Stage::header:
            // The first 13 header bytes are fixed. Offsets 13 to 16 hold the block count and tail
            // length.
            if (offset_ < 13) {
                if (b != header_bytes[offset_]) {
                    fail(FaultKind::wrong_byte, offset_, expectation_at(offset_), b);
                    parsing_ = false;
                }
            } else {
                // A count that differs from the expected image's is recorded but does not stop
                // parsing. The range checks below do stop it.
                if (options_.expected_image &&
                    (!expected_counts_ok_ || b != expected_counts_[offset_ - 13])) {
                    fail(FaultKind::wrong_byte, offset_, expectation_at(offset_), b);
                }
                if (offset_ == 14 && b > 0x7F) {
                    fail(FaultKind::wrong_byte, offset_,
                         "0x00..0x7F (block count, high byte: at most 32767 blocks)", b);
                    parsing_ = false;
                }
                if (offset_ == 16 && b > (max_tail_length >> 8)) {
                    fail(FaultKind::wrong_byte, offset_,
                         "0x00..0x13 (tail length, high byte: at most 5119 bytes)", b);
                    parsing_ = false;
                }
            }
            // The byte is stored even when wrong, so the report shows the counts that were
            // actually received.
            header_[offset_] = b;
            ++offset_;
            ++i;
            // The block count is complete once offset 14 has been consumed.
            if (offset_ == 15)
                block_count_ = static_cast<std::uint16_t>(header_[13] | header_[14] << 8);
            // With both counts known, update_stage picks the first stage. An empty image goes
            // straight to the checksum.
            if (offset_ == header_size) {
                tail_length_ = static_cast<std::uint16_t>(header_[15] | header_[16] << 8);
                if (parsing_)
                    update_stage();
            }
            break;
        case Stage::blocks:
        case Stage::tail:
            // receive_image returns how many bytes it used, so checksum bytes in the same chunk
            // are handled on the next pass.
            i += receive_image(bytes.subspan(i));
            break;
        case Stage::checksum: {
            // k is 0 for the low checksum byte and 1 for the high one.
            const std::uint64_t k = offset_ - *stage_offset(Stage::checksum);
            const auto want = static_cast<std::uint8_t>((sum_ >> (8 * k)) & 0xFF);
            // A wrong checksum is recorded but parsing continues, so the connection can still end
            // cleanly.
            if (b != want)
                fail(FaultKind::wrong_byte, offset_, expectation_at(offset_), b);
            checksum_bytes_[k] = b;
            ++offset_;
            ++i;
            if (k == 1) {
                checksum_received_ =
                    static_cast<std::uint16_t>(checksum_bytes_[0] | checksum_bytes_[1] << 8);
                stage_ = Stage::end;
            }
            break;
        }
        case Stage::end:
        case Stage::done:
        // The prelude stage appears here when connection 2 started without connection 1 ending its
        // prelude properly.
        case Stage::prelude:
            fail(FaultKind::extra_byte, offset_, "the end of connection 2", b);
            parsing_ = false;
            break;
        }
    }
}

std::size_t StreamDecoder::receive_image(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = *image_size();
    // Takes only what the image still needs. Any bytes left over in the chunk belong to the
    // checksum.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - image_received_, bytes.size()));
    const auto chunk = bytes.first(take);
    // The comparison is skipped once any fault exists, and it stops at the first mismatch. Image
    // bytes beyond the expected image's end count as mismatches.
    if (options_.expected_image && !fault_) {
        const auto &want = *options_.expected_image;
        for (std::size_t j = 0; j < take; ++j) {
            const std::uint64_t at = image_received_ + j;
            // Below want.size() when indexed, so the cast to size_t keeps it whole.
            if (at >= want.size() || chunk[j] != want[static_cast<std::size_t>(at)]) {
                fail(FaultKind::wrong_byte, offset_ + j, expectation_at(offset_ + j), chunk[j], at);
                break;
            }
        }
    }
    // A running 16-bit sum of the image bytes: for example, 0xFFF0 + 0x20 = 0x10010, which is kept
    // as 0x0010.
    std::uint64_t sum = sum_;
    for (std::uint8_t b : chunk)
        sum += b;
    sum_ = sum & 0xFFFF;
    // The sink receives the chunk even when it differs from the expected image.
    if (options_.image_sink && take > 0)
        options_.image_sink(chunk);
    image_received_ += take;
    offset_ += take;
    update_stage();
    return take;
}

void StreamDecoder::update_stage() {
    // Blocks come before the tail; the checksum stage starts once every image byte has arrived.
    if (image_received_ < image_size_of(*block_count_, 0))
        stage_ = Stage::blocks;
    else if (image_received_ < *image_size())
        stage_ = Stage::tail;
    else
        stage_ = Stage::checksum;
}

std::string StreamDecoder::expectation_at(std::uint64_t o) const {
    // Within connection 1, the prelude bytes are expected.
    if (connections_ <= 1 && stage_ == Stage::prelude) {
        if (o >= prelude_size)
            return "the end of connection 1";
        return hex(prelude_bytes[o]) + " (prelude byte " + std::to_string(o + 1) + " of 5)";
    }
    // Still in the prelude stage after connection 1 means the transfer never properly started.
    if (stage_ == Stage::prelude)
        return "the transfer connection";
    if (o < 13)
        return hex(header_bytes[o]) + " (" + header_byte_name(o) + ")";
    if (o < header_size) {
        if (options_.expected_image && expected_counts_ok_)
            return hex(expected_counts_[o - 13]) + " (" + count_byte_name(o) + ")";
        if (options_.expected_image)
            return std::string("no count: the expected image is too large (") + count_byte_name(o) +
                   ")";
        return std::string("the ") + count_byte_name(o);
    }
    // Past the header, nothing more can be said until both counts are known.
    if (!image_size())
        return "the end of the header";
    const std::uint64_t size = *image_size();
    const std::uint64_t image_offset = o - header_size;
    if (image_offset < size) {
        const std::string where =
            image_offset < image_size_of(*block_count_, 0) ? "a block" : "the tail";
        const std::string of = " of " + std::to_string(size);
        if (options_.expected_image && image_offset < options_.expected_image->size())
            // Below the image's size, so the cast to size_t keeps it whole.
            return hex((*options_.expected_image)[static_cast<std::size_t>(image_offset)]) +
                   " (image byte " + std::to_string(image_offset) + of + ", in " + where + ")";
        return "image byte " + std::to_string(image_offset) + of + " (in " + where + ")";
    }
    const std::uint64_t k = image_offset - size;
    // The two bytes after the image are the checksum, low byte first. They are derived from the
    // sum so far.
    if (k < 2)
        return hex(static_cast<std::uint8_t>((sum_ >> (8 * k)) & 0xFF)) +
               (k == 0 ? " (checksum, low byte)" : " (checksum, high byte)");
    return "the end of connection 2";
}

std::optional<std::uint64_t> StreamDecoder::image_size() const {
    if (!block_count_ || !tail_length_)
        return std::nullopt;
    return image_size_of(*block_count_, *tail_length_);
}

void StreamDecoder::close_connection() {
    if (!open_)
        return;
    open_ = false;
    // Only the first two connections have summaries.
    if (connections_ <= 2)
        conn_[connections_ - 1].closed = true;
    if (!parsing_)
        return;
    if (connections_ == 1) {
        // A prelude cut short is an early end; a complete one moves the decoder to the header.
        if (offset_ < prelude_size) {
            fail(FaultKind::ended_early, offset_, expectation_at(offset_), std::nullopt);
            parsing_ = false;
        } else {
            stage_ = Stage::header;
        }
    } else if (connections_ == 2) {
        // Connection 2 ends cleanly only after both checksum bytes have arrived (stage end).
        // Otherwise it ended early, and the image offset is given when the end came mid-image.
        if (stage_ == Stage::end) {
            stage_ = Stage::done;
        } else {
            std::optional<std::uint64_t> image_offset;
            if (stage_ == Stage::blocks || stage_ == Stage::tail)
                image_offset = image_received_;
            fail(FaultKind::ended_early, offset_, expectation_at(offset_), std::nullopt,
                 image_offset);
            parsing_ = false;
        }
    }
}

void StreamDecoder::stop(const std::string &why) {
    // Has no effect after an earlier fault or a finished transfer.
    if (fault_ || stage_ == Stage::done)
        return;
    Fault f;
    f.kind = FaultKind::stopped;
    // With no connection open, the fault names the connection that was still awaited: 1 before any
    // connection, 2 after the prelude closed.
    if (!open_ && connections_ == 0) {
        f.connection = 1;
        f.expected = "connection 1";
    } else if (!open_ && connections_ == 1) {
        f.connection = 2;
        f.expected = "connection 2";
    } else {
        f.connection = connections_;
        f.offset = offset_;
        f.expected = expectation_at(offset_);
        if (stage_ == Stage::blocks || stage_ == Stage::tail)
            f.image_offset = image_received_;
    }
    std::string where = "connection " + std::to_string(f.connection);
    if (open_)
        where += " offset " + std::to_string(f.offset);
    if (f.image_offset)
        where += " (image offset " + std::to_string(*f.image_offset) + ")";
    f.message = "stopped by " + why + " at " + where + " (" + stage_name(stage_) +
                "), waiting for " + f.expected;
    // When no connection is open, there is no offset to give, so the shorter message replaces the
    // first.
    if (!open_)
        f.message = "stopped by " + why + " while waiting for " + f.expected;
    fault_ = std::move(f);
    parsing_ = false;
}

void StreamDecoder::unclear_boundary() {
    // An earlier fault takes precedence and is kept.
    if (fault_)
        return;
    Fault f;
    f.kind = FaultKind::unclear_boundary;
    f.connection = std::max(connections_, 1);
    f.offset = offset_;
    f.expected = "connection " + std::to_string(f.connection) +
                 "'s last bytes before the port "
                 "was opened again";
    f.message = "connection " + std::to_string(f.connection) + " offset " +
                std::to_string(offset_) +
                ": the port was closed and opened again before the "
                "bytes sent before the close had been read, so they cannot be told apart from "
                "the next connection's (leave a moment between closing and writing again)";
    fault_ = std::move(f);
    parsing_ = false;
}

std::optional<std::uint64_t> StreamDecoder::stage_offset(Stage stage) const {
    // These are offsets within the transfer connection. Tail and later stages need the counts, and
    // end and done start two bytes after the checksum.
    switch (stage) {
    case Stage::prelude:
    case Stage::header:
        return 0;
    case Stage::blocks:
        return header_size;
    case Stage::tail:
        if (!block_count_ || !tail_length_)
            return std::nullopt;
        return header_size + image_size_of(*block_count_, 0);
    case Stage::checksum:
    case Stage::end:
    case Stage::done:
        if (!image_size())
            return std::nullopt;
        return header_size + *image_size() + (stage == Stage::checksum ? 0 : 2);
    }
    return std::nullopt;
}

Report StreamDecoder::report() const {
    Report r;
    // verified needs both a finished transfer and no fault. A count or checksum mismatch can still
    // reach done but is not verified.
    r.verified = stage_ == Stage::done && !fault_;
    r.stage = stage_;
    r.connections = connections_;
    r.prelude = conn_[0];
    r.transfer = conn_[1];
    r.block_count = block_count_;
    r.tail_length = tail_length_;
    r.image_received = image_received_;
    r.checksum_received = checksum_received_;
    r.checksum_computed = static_cast<std::uint16_t>(sum_ & 0xFFFF);
    r.pause_seconds = pause_seconds_;
    // The rate covers every byte of connection 2 over its first-to-last timestamp span. A zero
    // span leaves the rate unset.
    if (conn_[1].first_byte && conn_[1].last_byte) {
        const double s =
            std::chrono::duration<double>(*conn_[1].last_byte - *conn_[1].first_byte).count();
        r.transfer_seconds = s;
        if (s > 0)
            r.transfer_rate = static_cast<double>(conn_[1].bytes) / s;
    }
    r.fault = fault_;
    return r;
}

} // namespace printer
