// The SVG plot of a run. Pure function of a Model (or of a Recording of several parts,
// one plot each, stacked); any thread.
//
// Layout, top to bottom: title, labels of lumenctl's commands or the demo's phases
// (with a faint line through every lane), one lane per output (brightness 0-255 as
// written, a hardware blink drawn as the chip runs it, dashed), the illumination
// messages, the display modes, the ambient light fed in (log scale), the time axis in
// milliseconds and a one-line key.
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "views/svg.h"
#include "views/timeline.h"

namespace lumenctl {
namespace {

// Turns a Model into SVG text in one pass: lay_out fixes the time scale and the top of each band,
// then the paint functions append elements to the one Svg held in Plot. Calls run in paint order,
// since later elements cover earlier ones; paint_header opens the root element and paint_axis
// closes it, so they come first and last. For each output, shape_lane replays its writes into
// point lists, which paint_lane strokes and fills. render_svg_parts cuts a Recording into smaller
// ones, sends each through the same path and nests the results.
constexpr double kWidth = 1280;
constexpr double kLeft = 200;  // label column
constexpr double kRight = 36;
constexpr double kPlotW = kWidth - kLeft - kRight;
constexpr double kLaneH = 58;
constexpr double kLaneGap = 16;
constexpr double kStripH = 30;
constexpr double kLabelRowH = 15;
constexpr int kLabelRows = 4;

// Attribute values here are written in double quotes, so the double quote is escaped along with
// the three markup characters, and a single quote can pass as it is.
std::string esc(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string num(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// A tick step of 1, 2 or 5 times a power of ten giving at most about 12 ticks.
uint64_t tick_step_ms(uint64_t span_ms) {
    // The step starts at 1 and only grows, so the result is never 0 and the loops that advance by
    // it come to an end, even for a span of 0.
    uint64_t step = 1;
    for (;;) {
        for (uint64_t f : {1u, 2u, 5u}) {
            // Integer division rounds down, hence "about": a span of 1000 ms fails at 50 (20
            // ticks) and stops at 100 (10), and 1290 ms also gets 100, because 1290 / 100 counts
            // as 12.
            if (span_ms / (step * f) <= 12) {
                return step * f;
            }
        }
        step *= 10;
    }
}

class Svg {
  public:
    // Appends as is: the caller must pass finished markup and escape any names in it. text()
    // escapes its content but not its attrs.
    void raw(const std::string &s) { out_ += s; }
    void text(double x, double y, const std::string &t, const std::string &attrs = "") {
        out_ +=
            "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + attrs + ">" + esc(t) + "</text>\n";
    }
    void rect(double x, double y, double w, double h, const std::string &attrs) {
        // A negative size is an error in SVG, so it is clamped to 0.
        out_ += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(std::max(w, 0.0)) +
                "\" height=\"" + num(std::max(h, 0.0)) + "\" " + attrs + "/>\n";
    }
    void line(double x1, double y1, double x2, double y2, const std::string &attrs) {
        out_ += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
                num(y2) + "\" " + attrs + "/>\n";
    }
    // Takes the points by value because it removes repeats from them; paint_lane passes the same
    // list twice, once to fill and once to stroke. With close_to_y the outline is led down to
    // base_y at both ends and closed, which gives the area under the curve.
    void path(std::vector<std::pair<double, double>> pts, const std::string &attrs,
              bool close_to_y = false, double base_y = 0) {
        pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
        if (pts.empty()) {
            return;
        }
        // A closed shape starts on the base line below the first point, and the loop's first L
        // then rises to that point. An open one starts on the point itself, and the first L has no
        // length.
        std::string d =
            "M" + num(pts.front().first) + "," + num(close_to_y ? base_y : pts.front().second);
        for (const auto &p : pts) {
            d += " L" + num(p.first) + "," + num(p.second);
        }
        if (close_to_y) {
            d += " L" + num(pts.back().first) + "," + num(base_y) + " Z";
        }
        out_ += "<path d=\"" + d + "\" " + attrs + "/>\n";
    }
    const std::string &str() const { return out_; }

  private:
    std::string out_;
};

// Places labels left to right in a few rows so that they do not overlap; a label that
// finds no room is dropped (the line or dot it belongs to is still drawn).
class LabelRows {
  public:
    // The far negative start lets the first label of a row fit at any x, even one left of the
    // drawing.
    explicit LabelRows(int rows) : ends_(static_cast<size_t>(rows), -1e9) {}
    // The row for a label of `width` starting at `x`, or -1.
    int place(double x, double width) {
        for (size_t r = 0; r < ends_.size(); ++r) {
            // Takes the first row from the top whose last label ends at least 6 pixels before x.
            // After a label from 100 to 140, one at 145 goes to the next row and one at 146 still
            // fits. Only the right end of each row is kept, so callers should place labels in
            // rising x.
            if (x >= ends_[r] + 6) {
                ends_[r] = x + width;
                return static_cast<int>(r);
            }
        }
        return -1;
    }

  private:
    std::vector<double> ends_;
};

// An estimate, as no font is measured: each byte counts as 0.56 of the font size, so 10 characters
// at size 10 take 56 pixels. A multi-byte UTF-8 character counts once per byte and comes out
// wider.
double text_width(const std::string &s, double size) {
    return static_cast<double>(s.size()) * size * 0.56;
}

// The level of a running blink pattern `u` microseconds into its period.
double blink_level(const Pattern &p, int level, uint64_t u) {
    // Pattern times are in milliseconds and `u` in microseconds. With level 200, rise 100, high
    // 400 and fall 100, u = 50000 is halfway up and gives 100; u = 550000 leaves 50000 into the
    // fall and gives 100 again; from 600000 on it is 0.
    uint64_t rise = static_cast<uint64_t>(p.rise) * 1000;
    uint64_t high = static_cast<uint64_t>(p.high) * 1000;
    uint64_t fall = static_cast<uint64_t>(p.fall) * 1000;
    // With a rise of 0 this test cannot hold, so the division by rise is never reached with 0. The
    // fall below is guarded the same way.
    if (u < rise) {
        return level * static_cast<double>(u) / static_cast<double>(rise);
    }
    u -= rise;
    if (u < high) {
        return level;
    }
    u -= high;
    if (u < fall) {
        return level * (1.0 - static_cast<double>(u) / static_cast<double>(fall));
    }
    return 0;
}

std::string rgb_hex(uint32_t color) {
    char buf[16];
    // Drops the top byte, as SVG's six-digit form has no place for it: 0xFF00FF00 becomes #00ff00.
    snprintf(buf, sizeof buf, "#%06x", color & 0xFFFFFFu);
    return buf;
}

// The plot's frame: the time scale and where each lane and strip lies.
struct Plot {
    Svg svg;
    uint64_t axis_ms = 0;
    uint64_t step_ms = 0;
    double axis_us = 0;
    uint64_t plot_end_us = 0;
    double labels_top = 0;
    double lanes_top = 0;
    double messages_top = 0;
    double modes_top = 0;
    double lux_top = 0;
    double axis_y = 0;
    double height = 0;
    // Needs axis_us above 0, which lay_out provides. On an axis of 1000 ms, 500000 us lies at 200
    // + 0.5 * 1044 = 722.
    double x_of(uint64_t us) const { return kLeft + static_cast<double>(us) / axis_us * kPlotW; }
};

Plot lay_out(const Model &model) {
    Plot p;
    // A run that took no device time still shows a second of what the outputs then hold.
    uint64_t span_ms = std::max<uint64_t>((model.end_us + 999) / 1000, 1000);
    p.step_ms = tick_step_ms(span_ms);
    // The axis ends at the run's end rounded up to a whole millisecond, not at a tick, so the last
    // tick may stand short of the right edge.
    p.axis_ms = span_ms;
    p.axis_us = static_cast<double>(p.axis_ms) * 1000.0;
    p.plot_end_us = p.axis_ms * 1000;
    double y = 34;
    p.labels_top = y;
    y += kLabelRowH * kLabelRows + 4;
    p.lanes_top = y;
    y += static_cast<double>(model.outputs.size()) * (kLaneH + kLaneGap);
    p.messages_top = y;
    // A band without data takes no height, and the next one moves up into its place. These three
    // conditions must match the ones in render_svg, or a band would be painted over its neighbour.
    if (!model.messages.empty()) {
        // The extra 16 make room for the second row of message labels, whose baseline is 41 pixels
        // below the band's top.
        y += kStripH + 16 + kLaneGap;
    }
    p.modes_top = y;
    if (!model.modes.empty()) {
        y += kStripH + kLaneGap;
    }
    p.lux_top = y;
    if (!model.lux.empty()) {
        y += kLaneH + kLaneGap;
    }
    p.axis_y = y;
    // The 58 pixels below the axis hold the tick numbers, the "time (ms)" caption and the key,
    // whose baseline is at 48.
    p.height = p.axis_y + 58;
    return p;
}

void paint_header(Plot &p, const Model &model) {
    Svg &svg = p.svg;
    const double title_y = 24;
    svg.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // render_svg_parts looks for "<svg " and inserts an attribute right after it, so the tag must
    // keep this beginning, space included.
    svg.raw("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
            num(p.height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(p.height) +
            "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n");
    svg.rect(0, 0, kWidth, p.height, "fill=\"#ffffff\"");
    std::string title = model.title.empty() ? "lumen board" : model.title;
    char span[64];
    snprintf(span, sizeof span, "  (%s ms of device time)", format_ms(model.end_us).c_str());
    svg.text(kLeft, title_y, title + span,
             "font-size=\"16\" font-weight=\"bold\" fill=\"#212121\"");

    // Time grid under everything.
    for (uint64_t t = 0; t <= p.axis_ms; t += p.step_ms) {
        double x = p.x_of(t * 1000);
        svg.line(x, p.lanes_top - 4, x, p.axis_y, "stroke=\"#eeeeee\" stroke-width=\"1\"");
    }
}

// Commands and phases: a faint line through every lane and a label on top.
void paint_markers(Plot &p, const Model &model) {
    Svg &svg = p.svg;
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    const double labels_top = p.labels_top;
    const double axis_y = p.axis_y;
    LabelRows rows(kLabelRows);
    bool have_phases = false;
    // A first pass over all markers, because a command that comes before the first phase has to be
    // left out too.
    for (const Marker &m : model.markers) {
        have_phases = have_phases || m.kind == Marker::kPhase;
    }
    for (const Marker &m : model.markers) {
        if (have_phases && m.kind != Marker::kPhase) {
            continue;  // a tour's phases say more than its single commands
        }
        double x = x_of(m.us);
        bool phase = m.kind == Marker::kPhase;
        svg.line(x, labels_top + 2, x, axis_y,
                 phase ? "stroke=\"#9e9e9e\" stroke-width=\"1\" stroke-dasharray=\"4,3\""
                       : "stroke=\"#d0d0d0\" stroke-width=\"1\" stroke-dasharray=\"2,3\"");
        double size = phase ? 11.5 : 10;
        double w = text_width(m.label, size);
        // A label that would run off the right edge ends at its line instead.
        bool left = x + 3 + w > kWidth - 4;
        // Row placement needs the left edge of the text even when it is anchored at its right end.
        // With x = 1200 and w = 100, 1303 is beyond 1276, so the label flips and covers 1097 to
        // 1197.
        double start = left ? x - 3 - w : x + 3;
        int row = rows.place(start, w);
        if (row >= 0) {
            svg.text(left ? x - 3 : x + 3, labels_top + kLabelRowH * (row + 1) - 3, m.label,
                     std::string("font-size=\"") + num(size) + "\" fill=\"" +
                         (phase ? "#212121\" font-weight=\"bold\"" : "#616161\"") +
                         (left ? " text-anchor=\"end\"" : ""));
        }
    }
}

// What an output showed, as paths: the steady levels (a staircase for software fades),
// one wave per stretch that the chip blinks by itself, and the blinks' labels.
struct LaneShape {
    // Lies at 0 while the chip blinks, so that no steady level is drawn behind the wave.
    std::vector<std::pair<double, double>> steady;
    std::vector<std::vector<std::pair<double, double>>> blinks;
    std::vector<std::pair<double, std::string>> blink_labels;
};

// A stretch from `from` to `to` that the chip blinks by itself at `level`, the
// pattern's first period starting at `origin`: the wave as the chip runs it.
std::vector<std::pair<double, double>> blink_wave(const Plot &p, double base,
                                                  const Pattern &pattern, int level,
                                                  uint64_t origin, uint64_t from, uint64_t to) {
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    auto y_of = [&](double lv) { return base - lv / 255.0 * (kLaneH - 4); };
    const double axis_us = p.axis_us;
    // Must not be 0, as it divides below; shape_lane calls this only for patterns with a period
    // above 0. It also keeps origin <= from < to, on which the unsigned subtractions here rely.
    uint64_t period = static_cast<uint64_t>(pattern.period()) * 1000;
    double px_per_period = static_cast<double>(period) / axis_us * kPlotW;
    std::vector<std::pair<double, double>> wave;
    // On an axis of 60000 ms a period of 100 ms is 1.7 pixels wide, so single blinks would run
    // together.
    if (px_per_period < 3) {
        // Too fast to draw: the mean level.
        wave.push_back({x_of(from), y_of(level / 2.0)});
        wave.push_back({x_of(to), y_of(level / 2.0)});
    } else {
        // The instants within a period where the slope changes. Phases of 0 ms give equal
        // neighbours, which are removed: rise 0, high 500, fall 0 leaves 0 and 500000. The end of
        // the low phase is the next period's corner 0.
        std::vector<uint64_t> corners = {
            0, static_cast<uint64_t>(pattern.rise) * 1000,
            static_cast<uint64_t>(pattern.rise + pattern.high) * 1000,
            static_cast<uint64_t>(pattern.rise + pattern.high + pattern.fall) * 1000};
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        // Starts with the period that contains `from` rather than the first one. With origin
        // 1000000, a period of 1000000 and from = 3400000, k is 2 and the wave enters 400000 into
        // that period.
        uint64_t k = from > origin ? (from - origin) / period : 0;
        wave.push_back({x_of(from), y_of(blink_level(pattern, level, (from - origin) % period))});
        // A period is at least 3 pixels wide here, so no more than 348 fit into the plot's 1044,
        // and within it the loop ends at `to` long before this bound.
        for (; k < 100000; ++k) {
            uint64_t start = origin + k * period;
            if (start >= to) {
                break;
            }
            for (uint64_t c : corners) {
                uint64_t tc = start + c;
                // The two ends of the stretch are added outside the loop, so only corners strictly
                // inside count. It also means tc is above origin, and tc - 1 - origin below cannot
                // wrap.
                if (tc <= from || tc >= to) {
                    continue;
                }
                // Both sides of the corner, so that a ramp of 0 ms is a jump.
                wave.push_back(
                    {x_of(tc), y_of(blink_level(pattern, level, (tc - 1 - origin) % period))});
                wave.push_back(
                    {x_of(tc), y_of(blink_level(pattern, level, (tc - origin) % period))});
            }
        }
        // Samples 1 us before the end, so that a stretch ending exactly with a period shows that
        // period's last level and not the start of the next.
        wave.push_back({x_of(to), y_of(blink_level(pattern, level, (to - 1 - origin) % period))});
    }
    return wave;
}

// A brightness or pattern write of an output.
struct LaneChange {
    uint64_t us;
    int level;  // -1: unchanged
    // Null for a brightness write; otherwise points into the OutputTrack's own list, which must
    // outlive the change and stay unmodified.
    const Pattern *pattern;
};

std::vector<LaneChange> lane_changes(const OutputTrack &t) {
    std::vector<LaneChange> changes;
    for (const Level &l : t.brightness) {
        changes.push_back(LaneChange{l.us, l.value, nullptr});
    }
    for (const Pattern &p : t.patterns) {
        changes.push_back(LaneChange{p.us, -1, &p});
    }
    // Stability matters at equal times: brightness writes were added first, so they stay ahead of
    // a pattern written at the same instant, and writes of one kind keep their order.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const LaneChange &a, const LaneChange &b) { return a.us < b.us; });
    return changes;
}

LaneShape shape_lane(const Plot &p, const OutputTrack &t, double base) {
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    auto y_of = [&](double level) { return base - level / 255.0 * (kLaneH - 4); };
    LaneShape shape;
    auto &steady = shape.steady;
    auto &blinks = shape.blinks;
    auto &blink_labels = shape.blink_labels;
    // Walk the brightness and pattern writes in time order; between two of them the
    // output holds a level, steady or blinking by itself.
    std::vector<LaneChange> changes = lane_changes(t);
    int level = t.info.initial;
    const Pattern *pattern = nullptr;
    uint64_t origin = 0;  // start of the running pattern's first period
    uint64_t at = 0;
    steady.push_back({x_of(0), y_of(level)});
    // Adds the stretch between two changes using the state in force at the call. Changes at the
    // same instant give an empty stretch and leave no trace of the states between them.
    auto emit = [&](uint64_t from, uint64_t to) {
        if (to <= from) {
            return;
        }
        // A pattern shows only while the level is above 0; at level 0 the lane stays flat whatever
        // the pattern. The period test keeps blink_wave from dividing by 0.
        if (pattern && pattern->active() && level > 0 && pattern->period() > 0) {
            steady.push_back({x_of(from), y_of(0)});
            blinks.push_back(blink_wave(p, base, *pattern, level, origin, from, to));
            steady.push_back({x_of(to), y_of(0)});
        } else {
            // Two points per level make the staircase: the line runs flat to the next change and
            // jumps there.
            steady.push_back({x_of(from), y_of(level)});
            steady.push_back({x_of(to), y_of(level)});
        }
    };
    for (const LaneChange &c : changes) {
        // The stretch up to this change still has the old level and pattern, so it must be added
        // before either is updated.
        emit(at, c.us);
        at = std::max(at, c.us);
        bool was_blinking = pattern && pattern->active() && level > 0;
        if (c.pattern) {
            pattern = c.pattern;
            origin = c.us;
        } else {
            level = c.level;
        }
        bool blinking = pattern && pattern->active() && level > 0;
        // Only the start of a blink gets a label. Rewriting the pattern during one restarts its
        // period above, and a new level above 0 keeps the phase; neither is labelled again.
        if (blinking && !was_blinking) {
            // The brightness write started the blink, so its period counts from here: a pattern
            // written at 1 s with level 0 and a brightness of 255 at 3 s give a wave that starts
            // at 3 s.
            if (!c.pattern) {
                origin = c.us;
            }
            char label[64];
            // Ramps count with the phase they lead into: rise 100, high 400, fall 100, low 400
            // reads "500/500 ms".
            snprintf(label, sizeof label, "hardware blink %d/%d ms", pattern->rise + pattern->high,
                     pattern->fall + pattern->low);
            blink_labels.push_back({x_of(c.us), label});
        }
    }
    // No write follows the last one, so its state is held to the right edge.
    emit(at, p.plot_end_us);
    return shape;
}

// Hardware ALS: a thin bar under the lane while the chip follows ambient light.
void paint_als_bar(Plot &p, const OutputTrack &t, double base) {
    Svg &svg = p.svg;
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    const uint64_t plot_end_us = p.plot_end_us;
    bool als_labelled = false;
    for (size_t a = 0; a < t.als.size(); ++a) {
        if (t.als[a].value == 0) {
            continue;
        }
        // An entry holds until the next one, or to the end of the plot if it is the last.
        uint64_t to = a + 1 < t.als.size() ? t.als[a + 1].us : plot_end_us;
        svg.rect(x_of(t.als[a].us), base + 2, x_of(to) - x_of(t.als[a].us), 3, "fill=\"#9e9e9e\"");
        if (!als_labelled) {
            svg.text(x_of(t.als[a].us) + 2, base + 13, "hardware ALS on",
                     "font-size=\"8.5\" fill=\"#757575\"");
            als_labelled = true;
        }
    }
}

void paint_lane(Plot &p, const OutputTrack &t, size_t i) {
    Svg &svg = p.svg;
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    double top = p.lanes_top + static_cast<double>(i) * (kLaneH + kLaneGap);
    double base = top + kLaneH;
    auto y_of = [&](double level) { return base - level / 255.0 * (kLaneH - 4); };
    // raw() does not escape, so the name is escaped here. The group stays open until the end of
    // this function.
    svg.raw("<g class=\"lane\" data-output=\"" + esc(t.info.name) + "\">\n");
    svg.rect(kLeft, top, kPlotW, kLaneH, "fill=\"#fafafa\" stroke=\"#e0e0e0\"");
    svg.text(12, top + 22, t.info.label, "font-size=\"13\" font-weight=\"bold\" fill=\"#212121\"");
    svg.text(12, top + 38, t.info.name, "font-size=\"11\" fill=\"#757575\"");
    svg.text(kLeft - 6, y_of(255) + 8, "255",
             "font-size=\"9\" fill=\"#9e9e9e\" text-anchor=\"end\"");
    svg.text(kLeft - 6, base, "0", "font-size=\"9\" fill=\"#9e9e9e\" text-anchor=\"end\"");

    LaneShape shape = shape_lane(p, t, base);
    std::string fill = "fill=\"" + t.info.colour + "\" fill-opacity=\"0.28\"";
    std::string stroke = "stroke=\"" + t.info.colour + "\" stroke-width=\"1.6\"";
    // Area and outline are separate paths, because stroking the closed shape would also draw its
    // sides and its base line.
    svg.path(shape.steady, fill + " stroke=\"none\"", true, base);
    svg.path(shape.steady, stroke + " fill=\"none\" stroke-linejoin=\"round\"");
    for (const auto &wave : shape.blinks) {
        svg.path(wave, fill + " stroke=\"none\"", true, base);
        svg.path(wave, stroke + " fill=\"none\" stroke-dasharray=\"4,2\"");
    }
    LabelRows lane_labels(1);
    for (const auto &bl : shape.blink_labels) {
        // With a single row, place() returns 0 or -1; a label too close to the one before is left
        // out while its wave stays.
        if (lane_labels.place(bl.first + 3, text_width(bl.second, 10)) == 0) {
            svg.text(bl.first + 3, top + 12, bl.second, "font-size=\"10\" fill=\"#424242\"");
        }
    }
    paint_als_bar(p, t, base);
    for (uint64_t f : t.failed) {
        svg.text(x_of(f) - 3, base - 2, "x",
                 "font-size=\"11\" fill=\"#d32f2f\" font-weight=\"bold\"");
    }
    svg.raw("</g>\n");
}

// The illumination messages: a dot per message with its light and colour.
void paint_messages(Plot &p, const Model &model) {
    Svg &svg = p.svg;
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    double top = p.messages_top;
    svg.text(12, top + 14, "illumination service",
             "font-size=\"13\" font-weight=\"bold\" fill=\"#212121\"");
    svg.text(12, top + 28, "messages sent", "font-size=\"11\" fill=\"#757575\"");
    svg.line(kLeft, top + 10, kLeft + kPlotW, top + 10, "stroke=\"#e0e0e0\"");
    LabelRows rows(2);
    for (const Message &m : model.messages) {
        double x = x_of(m.us);
        // Only the colour bits count: 0xFF000000 is dark as well and gets a near-black dot, while
        // its label shows all 32 bits.
        bool dark = (m.color & 0xFFFFFFu) == 0;
        svg.raw("<circle cx=\"" + num(x) + "\" cy=\"" + num(top + 10) + "\" r=\"5\" fill=\"" +
                (dark ? std::string("#212121") : rgb_hex(m.color)) +
                "\" stroke=\"#424242\" stroke-width=\"1\"/>\n");
        char col[16];
        snprintf(col, sizeof col, "0x%08x", m.color);
        std::string label = m.light_id + " " + col + (m.result == 0 ? "" : " (not sent)");
        double w = text_width(label, 10);
        bool left = x - 4 + w > kWidth - 4;
        int row = rows.place(left ? x + 4 - w : x - 4, w);
        if (row >= 0) {
            svg.text(left ? x + 4 : x - 4, top + 28 + 13 * row, label,
                     std::string("font-size=\"10\" fill=\"") +
                         (m.result == 0 ? "#424242" : "#d32f2f") + "\"" +
                         (left ? " text-anchor=\"end\"" : ""));
        }
    }
}

// The display modes: a strip of the modes written, one box per mode.
void paint_modes(Plot &p, const Model &model) {
    Svg &svg = p.svg;
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    const uint64_t plot_end_us = p.plot_end_us;
    double top = p.modes_top;
    svg.text(12, top + 13, "display mode",
             "font-size=\"13\" font-weight=\"bold\" fill=\"#212121\"");
    svg.text(12, top + 27, "panel mode file", "font-size=\"11\" fill=\"#757575\"");
    for (size_t i = 0; i < model.modes.size(); ++i) {
        const ModeChange &m = model.modes[i];
        uint64_t to = i + 1 < model.modes.size() ? model.modes[i + 1].us : plot_end_us;
        double x0 = x_of(m.us);
        // A mode replaced almost at once still gets 2 pixels. The next box is painted later and
        // covers any overlap.
        double x1 = std::max(x_of(to), x0 + 2);
        svg.rect(x0, top, x1 - x0, kStripH,
                 std::string("fill=\"") + mode_colour(m.mode) + "\" stroke=\"#ffffff\"");
        std::string label = std::to_string(m.mode) + " " + mode_name(m.mode);
        // Falls back from number and name to the number alone, then to an unlabelled box. A
        // 20-character label at size 11 needs a box wider than 131.2 pixels.
        if (text_width(label, 11) + 8 < x1 - x0) {
            svg.text(x0 + 4, top + 19, label, "font-size=\"11\" fill=\"#212121\"");
        } else if (text_width(std::to_string(m.mode), 11) + 6 < x1 - x0) {
            svg.text(x0 + 3, top + 19, std::to_string(m.mode), "font-size=\"11\" fill=\"#212121\"");
        }
    }
}

// The ambient light fed in, on a log scale.
void paint_lux(Plot &p, const Model &model) {
    Svg &svg = p.svg;
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    const uint64_t plot_end_us = p.plot_end_us;
    double top = p.lux_top;
    double base = top + kLaneH;
    auto y_of = [&](uint32_t lux) {
        // Values below 1 count as 1, since log10(0) is minus infinity; 0 and 1 lux both lie on the
        // base line.
        double l = log10(std::max(1.0, static_cast<double>(lux)));
        // Five decades share 54 pixels: 100 lux stands 2/5 up, at 21.6, and 10000 at 43.2. From
        // 100000 on the curve stays at the top.
        return base - std::min(l, 5.0) / 5.0 * (kLaneH - 4);
    };
    svg.rect(kLeft, top, kPlotW, kLaneH, "fill=\"#fafafa\" stroke=\"#e0e0e0\"");
    svg.text(12, top + 22, "ambient light",
             "font-size=\"13\" font-weight=\"bold\" fill=\"#212121\"");
    svg.text(12, top + 38, "lux fed to the sensor", "font-size=\"11\" fill=\"#757575\"");
    for (uint32_t tick : {1u, 100u, 10000u}) {
        svg.text(kLeft - 6, y_of(tick) + 3,
                 tick >= 1000 ? std::to_string(tick / 1000) + "k" : std::to_string(tick),
                 "font-size=\"9\" fill=\"#9e9e9e\" text-anchor=\"end\"");
    }
    std::vector<std::pair<double, double>> pts;
    uint32_t cur = 0;
    pts.push_back({x_of(0), y_of(0)});
    LabelRows rows(1);
    for (const LuxSample &l : model.lux) {
        // Carries the old value up to this instant before the new one is added, so a change is a
        // vertical step and not a slope.
        pts.push_back({x_of(l.us), y_of(cur)});
        pts.push_back({x_of(l.us), y_of(l.lux)});
        // Repeated values get no new label, but a sample at time 0 does even if it is 0 lux, the
        // value the curve starts from.
        if (l.lux != cur || l.us == 0) {
            std::string label = std::to_string(l.lux) + " lx";
            if (rows.place(x_of(l.us) + 2, text_width(label, 9)) == 0) {
                // A curve near the top would push the text out of the lane, so its baseline stays
                // at least 10 pixels below the lane's top.
                svg.text(x_of(l.us) + 3, std::max(top + 10, y_of(l.lux) - 3), label,
                         "font-size=\"9\" fill=\"#5d4037\"");
            }
        }
        cur = l.lux;
    }
    pts.push_back({x_of(plot_end_us), y_of(cur)});
    svg.path(pts, "fill=\"#d7ccc8\" fill-opacity=\"0.5\" stroke=\"none\"", true, base);
    svg.path(pts, "stroke=\"#6d4c41\" stroke-width=\"1.6\" fill=\"none\"");
}

void paint_axis(Plot &p) {
    Svg &svg = p.svg;
    auto x_of = [&](uint64_t us) { return p.x_of(us); };
    const double axis_y = p.axis_y;
    svg.line(kLeft, axis_y, kLeft + kPlotW, axis_y, "stroke=\"#616161\"");
    // Same start, step and end as the grid in paint_header, so each number stands under its grid
    // line.
    for (uint64_t t = 0; t <= p.axis_ms; t += p.step_ms) {
        double x = x_of(t * 1000);
        svg.line(x, axis_y, x, axis_y + 5, "stroke=\"#616161\"");
        svg.text(x, axis_y + 17, std::to_string(t),
                 "font-size=\"10\" fill=\"#424242\" text-anchor=\"middle\"");
    }
    svg.text(kLeft + kPlotW, axis_y + 32, "time (ms)",
             "font-size=\"11\" fill=\"#424242\" text-anchor=\"end\"");
    svg.text(12, axis_y + 48,
             "Lanes: brightness 0-255 as written to each LED; dashed: a blink the chip runs by "
             "itself; staircases: software fades (20 ms steps or more).",
             "font-size=\"10.5\" fill=\"#616161\"");
    svg.raw("</svg>\n");
}

}  // namespace

std::string render_svg(const Model &model) {
    Plot p = lay_out(model);
    paint_header(p, model);
    paint_markers(p, model);
    for (size_t i = 0; i < model.outputs.size(); ++i) {
        paint_lane(p, model.outputs[i], i);
    }
    if (!model.messages.empty()) {
        paint_messages(p, model);
    }
    if (!model.modes.empty()) {
        paint_modes(p, model);
    }
    if (!model.lux.empty()) {
        paint_lux(p, model);
    }
    paint_axis(p);
    return p.svg.str();
}

std::string render_svg_parts(const Recording &rec) {
    // Built from the complete run, because the level an output has when a part begins may come
    // from a write in a much earlier part.
    const Model whole = build_model(rec);
    std::string body;
    double y = 0;
    for (const RecordingPart &part : rec.parts) {
        Recording r;
        r.title = part.title;
        r.outputs = rec.outputs;
        for (OutputInfo &o : r.outputs) {
            for (const OutputTrack &t : whole.outputs) {
                if (t.info.name != o.name) {
                    continue;
                }
                for (const Level &l : t.brightness) {
                    // Later entries overwrite earlier ones, so with the list in time order the
                    // last write before the part remains. A write exactly at from_us is left to
                    // the part's own lines.
                    if (l.us < part.from_us) {
                        o.initial = l.value;
                    }
                }
            }
        }
        // Counts the lines before this part, to turn marker positions in the full list into
        // positions in the part's shorter one.
        uint64_t index = 0;
        for (const TraceLine &l : rec.lines) {
            if (l.us < part.from_us) {
                // Both ends are included, so a line at the instant where one part ends and the
                // next begins appears in both plots.
                ++index;
            } else if (l.us <= part.to_us) {
                r.lines.push_back(l);
                r.lines.back().us -= part.from_us;
            }
        }
        for (const Marker &m : rec.markers) {
            if (m.us >= part.from_us && m.us <= part.to_us) {
                r.markers.push_back(m);
                r.markers.back().us -= part.from_us;
                // With 40 earlier lines, line_index 42 becomes 2. The minimum keeps an index below
                // 40 from wrapping around and makes it 0.
                r.markers.back().line_index -= std::min(index, m.line_index);
            }
        }
        // What was fed at the part's end belongs to what follows it.
        for (const LuxSample &l : rec.lux) {
            if (l.us >= part.from_us && l.us < part.to_us) {
                r.lux.push_back(LuxSample{l.us - part.from_us, l.lux});
            }
        }
        r.end_us = part.to_us - part.from_us;
        const Model m = build_model(r);
        std::string one = render_svg(m);
        // Each plot is a complete SVG; nested, it keeps its own coordinates.
        one.erase(0, one.find("<svg "));
        // Offset 5 is just behind "<svg ", so the position becomes the tag's first attribute.
        one.insert(5, "y=\"" + num(y) + "\" ");
        body += one;
        // render_svg returns only text, so the height is computed again; lay_out depends on
        // nothing but the Model and gives the same value.
        y += lay_out(m).height;
    }
    // Written last because the total height is known only after the loop. Without parts the result
    // is an empty drawing of height 0.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           num(kWidth) + "\" height=\"" + num(y) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
           num(y) + "\">\n" + body + "</svg>\n";
}

}  // namespace lumenctl
