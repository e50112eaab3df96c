// The text timeline. Pure function of a Recording; any thread.
#include <stdio.h>

#include <algorithm>
#include <map>

#include "views/timeline.h"

namespace lumenctl {
namespace {

// A fade step of the core is at least 20 ms long and an ambient-light report comes
// every 200 ms; writes of one output further apart than this are separate changes.
constexpr uint64_t kRunGapUs = 250000;
// Writes of one output's LEDs closer than this belong to one store of the output.
constexpr uint64_t kSameBurstUs = 2000;

struct Item {
    uint64_t us = 0;
    uint64_t last_us = 0;  // of a joined run
    uint64_t order = 0;    // at one instant: markers and lines as they came
    std::string output;    // column 2
    std::string text;      // column 3
    // For joining:
    std::string attr;
    std::string value;
    int result = 0;
    std::vector<std::string> devices;
    int steps = 1;
    int first_value = 0;
    int last_value = 0;
    bool numeric = false;
    bool marker = false;
    Marker::Kind marker_kind = Marker::kCommand;
};

const OutputInfo *output_of(const Recording &rec, const std::string &device) {
    for (const OutputInfo &o : rec.outputs) {
        if (std::find(o.devices.begin(), o.devices.end(), device) != o.devices.end()) {
            return &o;
        }
    }
    return nullptr;
}

std::string result_note(int result) {
    if (result == 0) {
        return "";
    }
    char buf[48];
    snprintf(buf, sizeof buf, "  (failed: %d)", result);
    return buf;
}

bool to_int(const std::string &s, int *out) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (*end != '\0') {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

std::string device_note(const Item &it, const OutputInfo *o) {
    if (!o || o->devices.size() < 2) {
        return "";
    }
    if (it.devices.size() == o->devices.size()) {
        return "";
    }
    std::string some = "  (";
    for (size_t i = 0; i < it.devices.size(); ++i) {
        some += (i ? ", " : "") + it.devices[i];
    }
    return some + " only)";
}

// The timeline item of trace line `i` of the recording.
Item line_item(const Recording &rec, const TimelineOptions &options, size_t i) {
    const TraceLine &line = rec.lines[i];
    LineInfo info = classify(line);
    Item it;
    it.us = it.last_us = line.us;
    it.order = (options.line_base + i) * 2 + 1;
    it.result = line.result;
    it.value = line.value;
    if (info.kind == LineKind::kAttribute) {
        const OutputInfo *o = output_of(rec, info.device);
        it.output = o ? o->name : info.device;
        it.attr = info.attr;
        it.devices = {info.device};
        it.numeric = info.attr == "brightness" && to_int(line.value, &it.first_value);
        it.last_value = it.first_value;
    } else if (info.kind == LineKind::kDisplayMode) {
        int mode = static_cast<int>(strtol(line.value.c_str(), nullptr, 16));
        it.output = "display mode";
        it.text = line.value + " (" + mode_name(mode) + ")" + result_note(line.result);
    } else if (info.kind == LineKind::kIllumination) {
        it.output = "illumination";
        Message msg;
        if (parse_message_value(line.value, &msg)) {
            char buf[160];
            snprintf(buf, sizeof buf, "%s <- 0x%08x flash %d %u/%u brightnessMode %d",
                     info.light_id.c_str(), msg.color, msg.flash_mode, msg.on_ms, msg.off_ms,
                     msg.brightness_mode);
            it.text = buf;
        } else {
            it.text = info.light_id + " <- " + line.value;
        }
        it.text += line.result == 0 ? "" : "  (not sent: " + std::to_string(line.result) + ")";
    } else {
        it.output = line.path;
        it.text = line.value + result_note(line.result);
    }
    return it;
}

// Markers and lines from options.from_us on, in time order; at one instant a marker
// goes before the lines that came after it and after the ones before it: a command's
// effects follow the command.
std::vector<Item> timeline_items(const Recording &rec, const TimelineOptions &options) {
    std::vector<Item> items;
    for (const Marker &m : rec.markers) {
        if (m.us < options.from_us) {
            continue;
        }
        Item it;
        it.us = it.last_us = m.us;
        it.order = m.line_index * 2;
        it.marker = true;
        it.marker_kind = m.kind;
        it.text = m.label;
        items.push_back(it);
    }
    for (size_t i = 0; i < rec.lines.size(); ++i) {
        if (rec.lines[i].us >= options.from_us) {
            items.push_back(line_item(rec, options, i));
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.us != b.us ? a.us < b.us : a.order < b.order;
    });
    return items;
}

// The LEDs of one output written alike at one instant, joined into one item.
std::vector<Item> join_bursts(const std::vector<Item> &items) {
    std::vector<Item> joined;
    for (const Item &it : items) {
        if (!it.attr.empty()) {
            bool merged = false;
            // On real time the LEDs of one output are written a few microseconds
            // apart.
            for (auto back = joined.rbegin();
                 back != joined.rend() && back->us + kSameBurstUs >= it.us; ++back) {
                if (back->output == it.output && back->attr == it.attr && back->value == it.value &&
                    back->result == it.result &&
                    std::find(back->devices.begin(), back->devices.end(), it.devices.front()) ==
                        back->devices.end()) {
                    back->devices.push_back(it.devices.front());
                    merged = true;
                    break;
                }
            }
            if (merged) {
                continue;
            }
        }
        joined.push_back(it);
    }
    return joined;
}

// Runs of brightness steps of one output moving one way, nothing else of that output
// between them, joined into one item.
std::vector<Item> join_runs(const std::vector<Item> &joined) {
    std::vector<Item> runs;
    std::map<std::string, size_t> open;  // output -> index in runs of its open run
    for (const Item &it : joined) {
        if (it.marker) {
            // A command starts new changes, except on an output whose fade began at
            // this very instant (from an earlier command of it).
            for (auto o = open.begin(); o != open.end();) {
                o = runs[o->second].last_us < it.us ? open.erase(o) : std::next(o);
            }
            runs.push_back(it);
            continue;
        }
        auto found = open.find(it.output);
        if (it.numeric && it.result == 0 && found != open.end()) {
            Item &run = runs[found->second];
            int dir = run.last_value - run.first_value;
            int step = it.first_value - run.last_value;
            bool same_way = dir == 0 || (dir > 0 && step > 0) || (dir < 0 && step < 0);
            if (run.numeric && step != 0 && same_way && it.us - run.last_us <= kRunGapUs &&
                run.devices.size() == it.devices.size()) {
                run.last_us = it.us;
                run.last_value = it.first_value;
                ++run.steps;
                continue;
            }
        }
        runs.push_back(it);
        if (it.numeric && it.result == 0) {
            open[it.output] = runs.size() - 1;
        } else {
            open.erase(it.output);
        }
    }
    return runs;
}

// The item's line of text.
std::string item_text(const Recording &rec, Item &it) {
    char head[64];
    snprintf(head, sizeof head, "%10s ms  ", format_ms(it.us).c_str());
    if (it.marker) {
        return it.marker_kind == Marker::kPhase
                   ? "\n" + std::string(head) + "== " + it.text + " ==\n"
                   : std::string(head) + "> " + it.text + "\n";
    }
    if (!it.attr.empty()) {
        const OutputInfo *o = nullptr;
        for (const OutputInfo &info : rec.outputs) {
            if (info.name == it.output) {
                o = &info;
            }
        }
        if (it.steps > 1) {
            char buf[160];
            snprintf(buf, sizeof buf, "%s %d -> %d  (%d steps in %s ms)", it.attr.c_str(),
                     it.first_value, it.last_value, it.steps,
                     format_ms(it.last_us - it.us).c_str());
            it.text = buf;
        } else {
            it.text = it.attr + " " + it.value;
        }
        it.text += device_note(it, o) + result_note(it.result);
    }
    snprintf(head, sizeof head, "%10s ms  %-15s ", format_ms(it.us).c_str(), it.output.c_str());
    return std::string(head) + it.text + "\n";
}

}  // namespace

std::string format_ms(uint64_t us) {
    char buf[32];
    snprintf(buf, sizeof buf, "%llu.%llu", static_cast<unsigned long long>(us / 1000),
             static_cast<unsigned long long>((us % 1000) / 100));
    return buf;
}

std::string render_timeline(const Recording &rec, const TimelineOptions &options) {
    std::vector<Item> items = timeline_items(rec, options);
    if (options.compact) {
        items = join_runs(join_bursts(items));
    }
    std::string out;
    for (Item &it : items) {
        out += item_text(rec, it);
    }
    return out;
}

}  // namespace lumenctl
