// `lumenctl render`: reads a write trace (LUMEN_TRACE of any program), prints its
// timeline and writes the views asked for. Main thread; no library calls but the board
// descriptor.
#include "commands/render.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>

#include "commands/commands.h"
#include "model/trace_model.h"
#include "views/timeline.h"
#include "views/write_views.h"

namespace lumenctl {

int cmd_render(const std::vector<std::string> &args, const GlobalOptions &g) {
    if (args.size() != 2) {
        return fail(kExitUsage, "render: needs TRACE_FILE (usage: render TRACE_FILE)");
    }
    std::ifstream probe(args[1]);
    if (!probe) {
        return fail(kExitUsage, "render: cannot open '" + args[1] + "': " + strerror(errno));
    }
    Recording rec;
    rec.title = args[1];
    rec.outputs = board_outputs();
    uint64_t offset = 0;
    rec.lines = read_trace(args[1], &offset);
    for (const TraceLine &l : rec.lines) {
        rec.end_us = std::max(rec.end_us, l.us);
    }
    if (!g.quiet) {
        fputs(render_timeline(rec, TimelineOptions{}).c_str(), stdout);
    }
    std::string err;
    if (!write_views(rec, g.trace_json, g.plot_svg, stderr, &err)) {
        return fail(kExitRefused, err);
    }
    return kExitOk;
}

}  // namespace lumenctl
