// Reading the line-based text files of lumenctl (scenarios, lux traces): lines, words,
// comments and the "FILE:LINE: " of messages. Pure functions; any thread.
#include "inputs/text_file.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace lumenctl {

std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream ss(line);
    std::string w;
    while (ss >> w) {
        out.push_back(w);
    }
    return out;
}

bool is_comment_or_blank(const std::string &line) {
    for (char c : line) {
        if (!isspace(static_cast<unsigned char>(c))) {
            return c == '#';
        }
    }
    return true;
}

std::string where(const std::string &path, int line) {
    return path + ":" + std::to_string(line) + ": ";
}

bool read_lines(const std::string &path, std::vector<std::string> *lines, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open '" + path + "': " + strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines->push_back(line);
    }
    return true;
}

}  // namespace lumenctl
