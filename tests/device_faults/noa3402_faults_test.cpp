// Device faults of the NOA3402 driver's start: a work-queue thread that the system
// refuses (no threads left, or no memory for one). Such a sensor could never poll, so
// the add must hand out nothing, which is what makes a board try its other sensor.
// Against the simulated value file, on the manual clock.
#include <errno.h>

#include <string>

#include "../als/report_capture.h"
#include "host/fault/fault.h"
#include "lumen/light_sensor.h"
#include "lumen_test.h"

namespace lumen::test {
namespace {

// The driver's own value file, wherever a board puts it.
const char *const kPath = "/sys/devices/platform/i2c-2/2-0037/als";

class Noa3402StartFaults : public LumenTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        tree().make_noa3402(kPath);
        tree().write(kPath, "0064");
    }
};

// Null, the driver's own line with the error beside the queue's, and nothing left: no
// thread, no descriptor, no allocation (the sanitizer build checks the last). A later
// add with a healthy system gets a sensor that polls.
TEST_P(Noa3402StartFaults, QueueThatCannotStartRefusesTheSensor) {
    const int err = GetParam();
    const int fds = proc_self_count("fd");
    const int threads = proc_self_count("task");
    fault::arm({fault::Op::kThread, "noa_work_queue", 1, false, err});
    light_sensor *sensor = add_noa3402_als("noa_als", kPath);
    fault::disarm();
    EXPECT_EQ(nullptr, sensor);
    if (sensor) {
        remove_noa3402_als(sensor);
    }
    const std::string line =
        "add_noa3402_als: unable to create thread (" + std::to_string(err) + ")";
    EXPECT_EQ(1, log().count(line, "lights-noa_als")) << log().dump();
    EXPECT_EQ(1, log().count("queue 'noa_work_queue': thread not started", "lights-utils"))
        << log().dump();
    EXPECT_EQ(threads, proc_self_count("task"));
    EXPECT_EQ(fds, proc_self_count("fd"));

    sensor = add_noa3402_als("noa_als", kPath);
    ASSERT_NE(nullptr, sensor) << log().dump();
    ReportCapture capture;
    light_sensor_subscribe(sensor, capture.client());
    advance_ms(200);
    EXPECT_EQ(1u, capture.count()) << "the sensor added afterwards does not poll";
    light_sensor_unsubscribe(sensor, capture.client());
    remove_noa3402_als(sensor);
}

INSTANTIATE_TEST_SUITE_P(Errors, Noa3402StartFaults, ::testing::Values(EAGAIN, ENOMEM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == EAGAIN ? "NoThreadsLeft"
                                                                     : "NoMemory");
                         });

}  // namespace
}  // namespace lumen::test
