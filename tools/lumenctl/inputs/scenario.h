// Scenario files: timed steps of light states that `scenario` plays through the
// library's scenario player. Pure parsing; no library calls.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "lumen/leds.h"

namespace lumenctl {

//   # comment
//   name sunrise
//   LIGHT  COLOUR  DELAY_MS  [flash ON_MS,OFF_MS] [hw] [als]
//
// One step per line; DELAY_MS is the time to the next step (0 ends the run after this
// step, the last step's is not used). "flash" makes the step blink (flashMode 1, or 2
// with "hw"), "als" sets brightnessMode 1.
struct ScenarioStep {
    std::string light_id;
    light_state_t state{};
    int32_t delay_ms = 0;
    int line = 0;
};

struct ScenarioFile {
    std::string name;
    std::vector<ScenarioStep> steps;
};

// False with `*error` naming the file, line and what was wrong.
bool load_scenario(const std::string &path, ScenarioFile *out, std::string *error);

}  // namespace lumenctl
