// libFuzzer target for the IIO light-sensor driver's text and sample parsing.
//
// The input is cut at its first two line feeds into a scan element type, a decimal
// attribute and sample bytes. Every parser must return without touching memory beyond
// its text; what it accepts must hold together: a type's bits and shift fit its storage,
// a layout fits its sample, a value read from a sample fits its bits, lux from any
// raw, offset and scale never wraps below 0, and a decimal printed back from its
// billionths parses to the same number.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "als/iio_values.h"

namespace {

using namespace lumen::als::iio;

void check(bool ok) {
    if (!ok) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t a = in.find('\n');
    std::string type_text = in.substr(0, a);
    std::string rest = a == std::string::npos ? "" : in.substr(a + 1);
    size_t b = rest.find('\n');
    std::string decimal_text = rest.substr(0, b);
    std::string bytes = b == std::string::npos ? "" : rest.substr(b + 1);

    // Heap copies without a terminator, so that a read past the end is seen.
    char *type_copy = static_cast<char *>(malloc(type_text.size() + 1));
    memcpy(type_copy, type_text.data(), type_text.size());
    ScanType t;
    bool typed = parse_scan_type(type_copy, type_text.size(), &t);
    free(type_copy);
    if (typed) {
        check(t.bits >= 1 && t.bits + t.shift <= t.storage_bits && t.repeat >= 1);
        ScanElement elements[2] = {{1, t, true}, {0, t, false}};
        Layout layout;
        if (compute_layout(elements, 2, &layout)) {
            check(layout.value_offset + t.storage_bits / 8u <= layout.size);
            if (bytes.size() >= layout.size) {
                int64_t v = sample_value(reinterpret_cast<const uint8_t *>(bytes.data()), layout);
                if (t.bits < 64) {
                    int64_t top = int64_t{1} << (t.bits - (t.is_signed ? 1 : 0));
                    check(v < top && v >= (t.is_signed ? -top : 0));
                }
            }
        }
    }

    char *decimal_copy = static_cast<char *>(malloc(decimal_text.size() + 1));
    memcpy(decimal_copy, decimal_text.data(), decimal_text.size());
    int64_t nano;
    bool number = parse_decimal(decimal_copy, decimal_text.size(), &nano);
    free(decimal_copy);
    if (number) {
        char text[64];
        uint64_t m = nano < 0 ? 0 - static_cast<uint64_t>(nano) : static_cast<uint64_t>(nano);
        snprintf(text, sizeof text, "%s%llu.%09llu", nano < 0 ? "-" : "",
                 static_cast<unsigned long long>(m / kNano),
                 static_cast<unsigned long long>(m % kNano));
        int64_t again;
        check(parse_decimal(text, strlen(text), &again) && again == nano);
        int64_t scale = bytes.size() >= 8 ? 0 : kNano;
        if (bytes.size() >= 8) {
            memcpy(&scale, bytes.data(), 8);
        }
        uint64_t lux = lux_of_raw(nano, nano / 3, scale);
        check(((nano > 0) == (scale > 0) && nano != 0 && scale != 0) || lux == 0);
        (void)board_scale(lux, static_cast<uint32_t>(nano), 3, 7);
        (void)lux_of_input(nano);
    }
    return 0;
}
