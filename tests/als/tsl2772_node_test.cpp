// TSL2772: the event node is found again at each enable, and a node that turns out to be
// another input device's is closed. Input devices created again get new input numbers,
// and event numbers go to whichever device comes first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "als/als.h"
#include "lumen/light_sensor.h"
#include "sim/device_tree.h"
#include "sim/input_event.h"
#include "tsl2772_fixture.h"

namespace {

using lumen::sim::DeviceTree;

class TslNodeTest : public lumen::test::Tsl2772Fixture {
  protected:
    // One enable and its disable, each carried out.
    void enable() {
        subscribe(capture);
        wait_commands(1);
    }
    void disable() {
        unsubscribe(capture);
        wait_commands(1);
    }
    // The sensor's input device goes away: its directory and its event node's name.
    void remove_sensor_device(int input) {
        lumen::sim::remove_tree(tree().host(DeviceTree::tsl_input_dir(input)));
    }
    // The sensor's input device created again as input<input> with event<event>, "als_lux"
    // at `lux`; the fixture's writer moves to its node.
    void create_sensor_device(int input, int event, int lux) {
        std::string dir = DeviceTree::tsl_input_dir(input);
        tree().write(dir + "/name", "tsl2772_als\n");
        tree().write(dir + "/als_lux", std::to_string(lux) + "\n");
        tree().mkdirs(dir + "/event" + std::to_string(event));
        close_writer();
        event_path = DeviceTree::tsl_event_path(event);
        tree().fifo(event_path);
        tree().name_input_node(event_path, "tsl2772_als");
        open_writer();
    }
    int tsl_lines() { return static_cast<int>(log().count("", "lights-tsl2772-als")); }
};

TEST_F(TslNodeTest, AnotherDevicesNodeIsClosedAndTheNextEnableFindsTheSensorAgain) {
    tree().name_input_node("/dev/input/event3", "tsl2772_als");
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable());
    ASSERT_NO_FATAL_FAILURE(disable());

    // Gone; another device comes first and takes event3, the node kept open here.
    remove_sensor_device(3);
    tree().name_input_node("/dev/input/event3", "gpio-keys");
    log().clear();
    ASSERT_NO_FATAL_FAILURE(enable());
    EXPECT_EQ(1, tsl_lines()) << log().dump();
    EXPECT_TRUE(log().contains(
        "open_light_sensor: '/dev/input/event3' is 'gpio-keys', closed until the next enable",
        "lights-tsl2772-als"))
        << log().dump();
    const std::string other = lumen::sim::lux_event(3000);
    ASSERT_EQ(static_cast<ssize_t>(other.size()), ::write(writer, other.data(), other.size()));
    advance_ms(2000);
    EXPECT_TRUE(capture.values().empty()) << "nothing of the other device is read";
    ASSERT_NO_FATAL_FAILURE(disable());

    // Back as input7, whose node is event5: the next enable finds it by the name.
    ASSERT_NO_FATAL_FAILURE(create_sensor_device(7, 5, 10));
    log().clear();
    ASSERT_NO_FATAL_FAILURE(enable());
    EXPECT_EQ(0, tsl_lines()) << log().dump();
    EXPECT_STREQ("/dev/input/event5", tsl()->event_path);
    EXPECT_STREQ("/sys/devices/virtual/input/input7/als_lux", tsl()->lux_path);
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{1}), capture.values()) << "10 from the new als_lux";
    ASSERT_NO_FATAL_FAILURE(send(lumen::sim::lux_event(500), 2));
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{1, 50}), capture.values()) << "500 lux from event5";
}

// Created again with the event number it had, or with another one: the next enable reads
// the new device's "als_lux" and events.
class TslRecreated : public TslNodeTest, public ::testing::WithParamInterface<int> {};

TEST_P(TslRecreated, NextEnableReadsTheNewDevice) {
    ASSERT_NO_FATAL_FAILURE(add());
    ASSERT_NO_FATAL_FAILURE(enable());
    ASSERT_NO_FATAL_FAILURE(disable());
    remove_sensor_device(3);
    ASSERT_NO_FATAL_FAILURE(create_sensor_device(4, GetParam(), 20));
    capture.clear();
    log().clear();
    ASSERT_NO_FATAL_FAILURE(enable());
    EXPECT_EQ(0, tsl_lines()) << log().dump();
    EXPECT_EQ(DeviceTree::tsl_event_path(GetParam()), tsl()->event_path);
    advance_ms(200);
    ASSERT_NO_FATAL_FAILURE(send(lumen::sim::lux_event(1000), 2));
    advance_ms(200);
    EXPECT_EQ((std::vector<uint32_t>{2, 101}), capture.values())
        << "20 from the new als_lux, then 1000 lux from its node";
}

INSTANTIATE_TEST_SUITE_P(EventNumber, TslRecreated, ::testing::Values(3, 5));

}  // namespace
