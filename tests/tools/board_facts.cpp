// Prints the board descriptor of the build as one JSON object, so that the CLI checks
// learn the board as lumenctl does: its outputs with their capabilities, lights, sensors, display
// modes, the lights of each role and whether it has a tour. Test-only; main thread.
#include <stdio.h>

#include "json/json.h"
#include "lumen/board_descriptor.h"

namespace {

using lumenctl::JsonWriter;

// Prints the board descriptor to standard output as one JSON object. main opens the object and
// hands the same JsonWriter to the helpers, which append their members at the point reached, so
// the order of calls is the order of the output. A key has to be followed by its value, and an
// opened array or object closed, before the next member begins.
void outputs(JsonWriter &j, const lumen_board_descriptor &b) {
    j.key("outputs").begin_array();
    for (int i = 0; i < b.output_count; ++i) {
        j.begin_object().key("name").string(b.outputs[i].name);
        j.key("caps").number(b.outputs[i].caps);
        j.key("attrs").number(b.outputs[i].attrs);
        j.key("devices").begin_array();
        for (int d = 0; d < b.outputs[i].device_count; ++d) {
            j.string(b.outputs[i].devices[d]);
        }
        j.end_array().end_object();
    }
    j.end_array();
}

void lights(JsonWriter &j, const lumen_board_descriptor &b) {
    j.key("lights").begin_array();
    for (int i = 0; i < b.light_count; ++i) {
        j.begin_object().key("name").string(b.lights[i].name);
        j.key("outputs").begin_array();
        for (int o = 0; o < b.output_count; ++o) {
            // Bit o of the mask stands for outputs[o]: a mask of 5 lists outputs 0 and 2. Bits at
            // or above output_count are not looked at.
            if (b.lights[i].output_mask & (1u << o)) {
                j.string(b.outputs[o].name);
            }
        }
        j.end_array().end_object();
    }
    j.end_array();
}

void role(JsonWriter &j, const char *name, const char *light) {
    j.key(name);
    // A role without a light keeps its key with the value null, so a reader finds the same keys
    // for any board.
    light ? j.string(light) : j.null();
}

}  // namespace

int main() {
    const lumen_board_descriptor &b = *lumen_board_descriptor_get();
    JsonWriter j;
    j.begin_object().key("name").string(b.name);
    outputs(j, b);
    lights(j, b);
    j.key("sensors").number(b.sensor_count);
    j.key("sensor_kinds").begin_array();
    for (int i = 0; i < b.sensor_count; ++i) {
        j.number(b.sensors[i].kind);
    }
    j.end_array();
    j.key("display_mode_paths").begin_array();
    for (int i = 0; i < b.display_mode_path_count; ++i) {
        j.string(b.display_mode_paths[i]);
    }
    j.end_array().key("display_modes").begin_object();
    for (int i = 0; i < b.display_mode_count; ++i) {
        // JSON object keys must be strings, so the numeric mode value is turned into text: a value
        // of 3 becomes the key "3".
        j.key(std::to_string(b.display_modes[i].value)).string(b.display_modes[i].name);
    }
    j.end_object().key("roles").begin_object();
    role(j, "backlight", b.roles.backlight);
    role(j, "keys", b.roles.keys);
    role(j, "notification", b.roles.notification);
    role(j, "dark_keys", b.roles.dark_keys);
    j.end_object().key("demo_script");
    b.demo_script ? j.string(b.demo_script) : j.null();
    // The text is used within the same expression, so the pointer stays valid even if finish()
    // returns a temporary.
    fputs(j.end_object().finish().c_str(), stdout);
    return 0;
}
