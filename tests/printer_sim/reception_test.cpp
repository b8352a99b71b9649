// The reception loop over a scripted line: opens, closes and bytes arrive in the
// orders a real line can give them, whatever the sim's own timing.
#include "session.hpp"

#include "../support/wire.h"

#include <gtest/gtest.h>

#include <deque>
#include <unistd.h>
#include <vector>

namespace {

using namespace printer;
using wire::Bytes;

// A line that hands out, call by call, the events and the bytes of a script; then
// nothing, on descriptors that never become readable.
class TScriptedLine : public Line {
public:
    TScriptedLine(std::deque<std::vector<LineEvent>> events, std::deque<Bytes> reads)
        : events_(std::move(events)), reads_(std::move(reads)) {
        if (pipe(idle_) != 0)
            idle_[0] = idle_[1] = -1;
    }
    ~TScriptedLine() override {
        close(idle_[0]);
        close(idle_[1]);
    }
    const std::string &device() const override { return device_; }
    int data_fd() const override { return idle_[0]; }
    int event_fd() const override { return idle_[0]; }
    void take_events(std::deque<LineEvent> &out) override {
        if (events_.empty())
            return;
        out.insert(out.end(), events_.front().begin(), events_.front().end());
        events_.pop_front();
    }
    std::size_t read(std::span<std::uint8_t> buffer) override {
        if (reads_.empty())
            return 0;
        const Bytes bytes = reads_.front();
        reads_.pop_front();
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        return bytes.size();
    }
    void hold_sender() override {}
    void release_sender() override {}
    void hang_up() override {}

private:
    std::deque<std::vector<LineEvent>> events_;
    std::deque<Bytes> reads_;
    std::string device_ = "scripted";
    int idle_[2] = {-1, -1};
};

// The prelude's bytes are read before the open they came with is taken (it arrived
// between the loop's look at the opens and the read): that open is theirs, and the
// close that follows ends connection 1, not a second connection.
TEST(Reception, BytesReadBeforeTheirOpenIsTakenBelongToThatOpen) {
    TScriptedLine line({{}, {LineEvent::opened}, {LineEvent::closed}}, {wire::Prelude()});
    StreamDecoder decoder;
    std::vector<std::string> events;
    ReceptionSettings settings;
    settings.timeout = std::chrono::milliseconds(100);
    settings.handle_signals = false;
    settings.on_event = [&](const std::string &e) { events.push_back(e); };
    EXPECT_EQ(run_line(line, decoder, settings), Ending::timeout);
    EXPECT_EQ(decoder.connection(), 1);
    const std::vector<std::string> expected = {"opened connection 1",
                                               "closed connection 1 after 5 bytes"};
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2), expected);
}

} // namespace
