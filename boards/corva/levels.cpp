// The board's ambient-light curves, the keypad and backlight hooks and the display
// mode of the panel.
//
// Level functions run in the LED core's pipeline: on a client's thread inside set_led,
// or on a sensor's queue thread inside the core's sensor callback. The hooks run in
// push_hw_state on the same threads and on common_wq during software fades. All of them
// run with core_mutex held, which is what serialises the statics of this file; they
// take no lock of their own.
//
// Arithmetic is whole-number and truncating: each quotient is taken on its own before
// it is added or subtracted, as the panel's curves were tabulated that way. The
// thresholds are the board's tunables (tunables.cpp), read under the same lock.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "boards/corva/board_internal.h"
#include "lumen/illumination.h"
#include "platform/hot.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/trace.h"
#include "util/rgb.h"

namespace lumen::board {

const char *tamaris_path;
int32_t tamaris_mode;
uint32_t prev_backlight;
light_state_t button_dark_state;

namespace {

// Display modes written to the panel.
constexpr int32_t kModeDark = 0;  // remembered, never written
constexpr int32_t kModeNormal = 1;
constexpr int32_t kModeAlsDim = 3;
constexpr int32_t kModeBright = 4;

constexpr uint32_t kGrey = 0x010101u;

constexpr uint32_t grey(uint32_t level) {
    return (level & 0xFFu) * kGrey;
}

// The key lights' level for a reading up to 200: 95 in the dark rising to 255.
constexpr uint32_t key_ramp(uint32_t l) {
    return (4 * l) / 5 + 95;
}

// Whether the display is in its bright mode at reading l: from display_bright_at on,
// and, once there, until the reading falls below display_normal_below.
bool bright_surroundings(uint32_t l) {
    if (l >= tuned[kDisplayBrightAt]) {
        display_bright = true;
    } else if (l < tuned[kDisplayNormalBelow]) {
        display_bright = false;
    }
    return display_bright;
}

// Backlight level and mode for a colour of at least half brightness.
uint32_t bright_curve(uint32_t l, bool bright, int32_t *mode) {
    if (bright) {
        *mode = kModeBright;
        return l <= 40000 ? (255 * l) / 56100 + 73 : 255;
    }
    *mode = kModeNormal;
    if (l <= 10) {
        return (3480 * l + 20000) / 1000;
    }
    int32_t li = static_cast<int32_t>(l);
    if (l <= 100) {
        return static_cast<uint32_t>((222 * li) / 100 + 33 + (li * li * li) / 10000 -
                                     (11 * li * li) / 500);
    }
    if (l <= 500) {
        return static_cast<uint32_t>((432 * li) / 1000 + 95 - (li * li) / 4464);
    }
    return 255;
}

// The dimmer curve, for a colour below half brightness.
uint32_t dim_curve(uint32_t l, bool bright, int32_t *mode) {
    if (bright) {
        *mode = kModeBright;
        return l <= 40000 ? ((255 * l) / 56100 + 73) / 2 : 127;
    }
    *mode = kModeAlsDim;
    if (l <= 10) {
        return (3480 * l + 20000) / 2450;
    }
    int32_t li = static_cast<int32_t>(l);
    if (l <= 100) {
        int32_t v = (li * li * li) / 10000 + (222 * li) / 100 - (11 * li * li) / 500;
        return static_cast<uint32_t>((v * 100 + 3300) / 245);
    }
    if (l <= 500) {
        int32_t v = (432 * li) / 1000 - (li * li) / 4464;
        return static_cast<uint32_t>((v * 100 + 9500) / 245);
    }
    return 101;
}

}  // namespace

uint32_t noa_scale(uint32_t x) {
    const uint32_t mul = tuned[kNoaScaleMul];
    const uint32_t offset = tuned[kNoaScaleOffset];
    return mul * x <= offset ? 0 : (mul * x - offset) / tuned[kNoaScaleDiv];
}

LUMEN_HOT uint32_t buttons_level(uint32_t als, uint32_t /*color*/) {
    // Bright surroundings: the keys need no light. They come back only below the return
    // point, so light hovering at the threshold does not blink them.
    if (als >= tuned[kKeysDarkAt]) {
        keys_dark = true;
    } else if (als < tuned[kKeysOnBelow]) {
        keys_dark = false;
    }
    uint32_t v;
    if (keys_dark) {
        v = 0;
    } else if (als <= 200) {
        v = key_ramp(als);
    } else {
        v = 255;
    }
    return grey(v);
}

uint32_t button_dark_level(uint32_t als, uint32_t /*color*/) {
    return als < tuned[kButtonDarkBelow] ? grey(key_ramp(als)) : 0;
}

LUMEN_HOT uint32_t backlight_level(uint32_t als, uint32_t color) {
    uint32_t m = max_rgb(color);
    int32_t mode = kModeDark;
    uint32_t level = 0;
    if (m >= 128) {
        level = bright_curve(als, bright_surroundings(als), &mode);
    } else if (m > 0) {
        level = dim_curve(als, bright_surroundings(als), &mode);
    }
    set_tamaris(mode);
    return grey(level);
}

uint32_t noa_buttons_level(uint32_t als, uint32_t color) {
    return buttons_level(noa_scale(als), color);
}

uint32_t noa_button_dark_level(uint32_t als, uint32_t color) {
    return button_dark_level(noa_scale(als), color);
}

uint32_t noa_backlight_level(uint32_t als, uint32_t color) {
    return backlight_level(noa_scale(als), color);
}

LUMEN_HOT int32_t keypad_pre_set(hw_api * /*api*/, hw_state *state) {
    // The keypad LEDs are driven at under half of the 0-255 scale that the core uses.
    state->brightness = (state->brightness * 123) >> 8;
    return 1;
}

LUMEN_HOT int32_t backlight_pre_set(hw_api * /*api*/, hw_state *state) {
    const uint32_t b = state->brightness;
    // The dark-key light is the illumination service's: tell it when the display goes
    // on or off, not on every level change.
    if (prev_backlight == 0 && b != 0) {
        button_dark_state.color = 0x00FFFFFFu;
        (void)send_light_cmd(&button_dark_state, "button_dark");
    } else if (prev_backlight != 0 && b == 0) {
        button_dark_state.color = 0;
        (void)send_light_cmd(&button_dark_state, "button_dark");
    }
    prev_backlight = b;

    if (state->als) {
        // Under ambient-light control backlight_level has already chosen the mode.
        if (b == 0) {
            set_tamaris(kModeDark);
        }
        return 1;
    }
    if (b == 0) {
        set_tamaris(kModeDark);
        return 1;
    }
    // The panel's manual curve; from 184 on q passes 255 and is halved, and the panel
    // is switched to its bright mode to make up for it. The core only hands in 0-255;
    // 64-bit intermediates keep an out-of-range value from overflowing.
    const int64_t bi = b;
    const int64_t q = (9 * bi * bi - 361 * bi + 17850) / 1000;
    const int64_t k = q / 256;
    set_tamaris(k != 0 ? kModeBright : kModeNormal);
    // k is 0 or 1 for every level the core hands in: no 64-bit division on a request
    // (tens of cycles), only for a level out of range.
    const int64_t level = k == 0 ? q : k == 1 ? q / 2 : q / (k + 1);
    state->brightness = static_cast<uint32_t>(level);
    return 1;
}

LUMEN_HOT void set_tamaris(int32_t mode) {
    if (mode == tamaris_mode) {
        return;
    }
    if (mode == kModeDark || tamaris_path == nullptr) {
        tamaris_mode = mode;
        return;
    }
    char text[12];
    snprintf(text, sizeof text, "%x", static_cast<unsigned>(mode));
    // Opened as fopen "w" opens, and the text written whole in one write.
    int fd = lumen::sys::open(tamaris_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        __android_log_print(LOG_PRIO_ERROR, BOARD_TAG, "%s: unable to open '%s'", "set_tamaris",
                            tamaris_path);
        lumen::trace::line(tamaris_path, text, -1);
        return;
    }
    const size_t len = strlen(text);
    bool ok = lumen::sys::write(fd, text, len) == static_cast<ssize_t>(len);
    ok = (lumen::sys::close(fd) == 0) && ok;
    lumen::trace::line(tamaris_path, text, ok ? 0 : -1);
    // Remembered only once the panel has it: a write refused while the panel powers up
    // is made again by the next request for this mode, instead of leaving the panel in
    // the old mode while the backlight follows the curve of the new one.
    if (ok) {
        tamaris_mode = mode;
    }
}

}  // namespace lumen::board
