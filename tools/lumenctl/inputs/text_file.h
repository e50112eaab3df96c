// What the line-based text files of lumenctl share: their lines, words, comments and
// where a message points. Pure; no library calls.
#pragma once

#include <string>
#include <vector>

namespace lumenctl {

// The words of a line, split at white space.
std::vector<std::string> words_of(const std::string &line);
// A line of white space only, or whose first word starts with "#".
bool is_comment_or_blank(const std::string &line);
// "PATH:LINE: ", the head of a message about that line.
std::string where(const std::string &path, int line);
// The file's lines, without their line ends ("\r\n" too); false with `*error` when it
// cannot be opened.
bool read_lines(const std::string &path, std::vector<std::string> *lines, std::string *error);

}  // namespace lumenctl
