// The TSL2772 fixture shared by the driver's tests and its fault tests: a simulated board
// tree with the driver's own input device beside it (whatever sensor the board carries),
// "als_lux" at 1000, and a writer holding the event FIFO open, so the reader's blocking
// open returns at once and the reader never sees the end of the stream while the test
// runs. The reader is a real thread: the fixture counts what it has got through
// (commands, records) and waits for that, then settles the queue.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "als/als.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"
#include "tests/als/report_capture.h"

namespace lumen::test {

class Tsl2772Fixture : public LumenTest {
  protected:
    // The name the driver looks for among the input devices, whatever the board.
    static constexpr const char *kInputName = "tsl2772_als";

    explicit Tsl2772Fixture(bool manual_clock = true) : LumenTest(manual_clock) {}

    void SetUp() override { board(); }
    void TearDown() override {
        for (ReportCapture *c : subscribed) {
            light_sensor_unsubscribe(sensor, c->client());
        }
        if (sensor) {
            remove_tsl2772_als(sensor);
        }
        close_writer();
    }

    // Builds the board; `extra` may move the input device or its event node.
    void board(const lumen::sim::BoardOptions &extra = {}) {
        lumen::sim::BoardOptions options = extra;
        options.sensor = lumen::sim::Sensor::kNone;  // the driver's own device, below
        tree().make_board(options);
        tree().make_tsl2772(kInputName, options.tsl_input, options.tsl_event);
        tree().write(lumen::sim::DeviceTree::tsl_input_dir(options.tsl_input) + "/als_lux",
                     "1000\n");
        int event = options.tsl_event >= 0 ? options.tsl_event : options.tsl_input;
        event_path = lumen::sim::DeviceTree::tsl_event_path(event);
        open_writer();
    }
    void open_writer() {
        writer = ::open(tree().host(event_path).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0) << event_path;
    }
    void close_writer() {
        if (writer >= 0) {
            ::close(writer);
            writer = -1;
        }
    }

    // Callers wrap add() in ASSERT_NO_FATAL_FAILURE: a test cannot go on without its
    // sensor.
    void add() {
        commands = lumen::als::tsl_commands_done();
        records = lumen::als::tsl_records_read();
        sensor = add_tsl2772_als("tsl_als");
        ASSERT_NE(nullptr, sensor) << log().dump();
    }
    tsl2772_sensor *tsl() { return reinterpret_cast<tsl2772_sensor *>(sensor); }
    // Subscribing sends the reader an enable or a refresh.
    void subscribe(ReportCapture &c) {
        light_sensor_subscribe(sensor, c.client());
        subscribed.push_back(&c);
    }
    void unsubscribe(ReportCapture &c) {
        light_sensor_unsubscribe(sensor, c.client());
        subscribed.erase(std::find(subscribed.begin(), subscribed.end(), &c));
    }
    // Waits until the reader has carried out `n` more commands, and until the work they
    // handed to the queue has run.
    void wait_commands(uint32_t n) {
        commands += n;
        ASSERT_TRUE(wait_for([&] { return lumen::als::tsl_commands_done() >= commands; }))
            << "reader carried out " << lumen::als::tsl_commands_done() << " of " << commands
            << "\n"
            << log().dump();
        lumen::clock::settle();
    }
    // Writes `bytes` to the event node and waits until the reader has read the
    // `whole_records` among them, and until the work they handed to the queue has run.
    void send(const std::string &bytes, uint32_t whole_records) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(writer, bytes.data(), bytes.size()));
        records += whole_records;
        ASSERT_TRUE(wait_for([&] { return lumen::als::tsl_records_read() >= records; }))
            << "reader read " << lumen::als::tsl_records_read() << " of " << records << " records\n"
            << log().dump();
        lumen::clock::settle();
    }

    std::string event_path;
    int writer = -1;
    light_sensor *sensor = nullptr;
    uint32_t commands = 0;
    uint32_t records = 0;
    ReportCapture capture;
    std::vector<ReportCapture *> subscribed;
};

}  // namespace lumen::test
