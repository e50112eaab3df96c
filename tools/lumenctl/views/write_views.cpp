// The view files of a run: the Chrome trace events and the SVG plot, written whole.
// Main thread.
#include "views/write_views.h"

#include <errno.h>
#include <string.h>

#include <fstream>

#include "views/chrome_trace.h"
#include "views/svg.h"

namespace lumenctl {

// Builds the model once for both files, then writes the JSON before the plot. The first failure
// returns at once, so when the plot fails the JSON file is already on disk and announced on
// `note`. An empty path means that view was not asked for.
bool write_views(const Recording &rec, const std::string &json_path, const std::string &svg_path,
                 FILE *note, std::string *error) {
    if (json_path.empty() && svg_path.empty()) {
        return true;
    }
    Model m = build_model(rec);
    auto write = [&](const std::string &path, const std::string &content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // Closing flushes the buffer, so the test below also sees a write that fails only at the
        // end, as on a full disk.
        out.close();
        if (!out) {
            *error = "cannot write '" + path + "': " + strerror(errno);
            return false;
        }
        return true;
    };
    if (!json_path.empty()) {
        if (!write(json_path, render_chrome_trace(m))) {
            return false;
        }
        fprintf(note,
                "wrote %s (Chrome trace events: open it in https://ui.perfetto.dev or "
                "chrome://tracing)\n",
                json_path.c_str());
    }
    if (!svg_path.empty()) {
        // Only the recording is handed on for a run in parts, since each part is plotted from its
        // own time 0.
        if (!write(svg_path, rec.parts.empty() ? render_svg(m) : render_svg_parts(rec))) {
            return false;
        }
        fprintf(note, "wrote %s (plot: one lane per output, time in ms)\n", svg_path.c_str());
    }
    return true;
}

}  // namespace lumenctl
