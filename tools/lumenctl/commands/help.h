// lumenctl's help texts, made from the command table and the board descriptor. Pure.
#pragma once

#include <string>

namespace lumenctl {

// Every command, the board's lights, the options and the board's tunables.
std::string general_help();
// One command's usage, summary, details and example; empty when `command` is unknown.
std::string command_help(const std::string &command);

}  // namespace lumenctl
