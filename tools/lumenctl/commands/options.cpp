// The options given anywhere on lumenctl's command line (board tunables among them), and
// the session they ask for. Pure over strings and the environment; main thread.
#include "commands/options.h"

#include <stdlib.h>

namespace lumenctl {
namespace {

// An option that takes a value: --sensor, --clock and --tune are checked here. False
// with `*error` for a bad value.
bool take_value(const std::string &a, const std::string &v, GlobalOptions *g, std::string *error) {
    if (a == "--root") {
        g->root = v;
    } else if (a == "--sensor") {
        if (!lumen::sim::parse_sensor(v, &g->sensor)) {
            *error = "--sensor takes noa, tsl, iio or none, not '" + v + "'";
            return false;
        }
        g->sensor_given = true;
    } else if (a == "--clock") {
        if (v != "manual" && v != "real") {
            *error = "--clock takes manual or real, not '" + v + "'";
            return false;
        }
        g->clock = v == "manual" ? 0 : 1;
    } else if (a == "--trace") {
        g->trace_json = v;
    } else if (a == "--plot") {
        g->plot_svg = v;
    } else {
        Tune t;
        if (!parse_tune(v, &t, error)) {
            *error = "--tune: " + *error;
            return false;
        }
        g->tunes.push_back(t);
    }
    return true;
}

}  // namespace

bool take_globals(std::vector<std::string> *args, GlobalOptions *g, bool *help,
                  std::string *error) {
    static const char *const kWithValue[] = {"--root",  "--sensor", "--clock",
                                             "--trace", "--plot",   "--tune"};
    std::vector<std::string> rest;
    for (size_t i = 0; i < args->size(); ++i) {
        const std::string &a = (*args)[i];
        bool with_value = false;
        for (const char *o : kWithValue) {
            with_value = with_value || a == o;
        }
        // `hal set ... --sensor` is the HAL's brightness mode SENSOR, not the fresh
        // board's sensor, unless a sensor's name follows it.
        lumen::sim::Sensor unused;
        if (a == "--sensor" && !rest.empty() && rest[0] == "hal" &&
            (i + 1 >= args->size() || !parse_sensor((*args)[i + 1], &unused))) {
            rest.push_back(a);
        } else if (with_value) {
            if (i + 1 >= args->size()) {
                *error = a + " needs a value";
                return false;
            }
            if (!take_value(a, (*args)[++i], g, error)) {
                return false;
            }
        } else if (a == "-q" || a == "--quiet") {
            g->quiet = true;
        } else if (a == "--log") {
            g->log = true;
        } else if (a == "-h" || a == "--help") {
            *help = true;
        } else {
            rest.push_back(a);
        }
    }
    args->swap(rest);
    return true;
}

SessionOptions session_options(const GlobalOptions &g) {
    SessionOptions so;
    so.root = g.root;
    if (so.root.empty()) {
        const char *env = getenv("LUMEN_ROOT");
        if (env && *env) {
            so.root = env;
        }
    }
    so.sensor = g.sensor;
    so.manual_clock = g.clock == -1 ? so.root.empty() : g.clock == 0;
    so.echo_log = g.log;
    return so;
}

}  // namespace lumenctl
