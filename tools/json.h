// The one JSON string writer of lumenctl: every JSON text the tool prints or writes
// (show --json, messages --json, replay --json, the Chrome trace) quotes its strings
// here, so that any name, file name or attribute content gives valid JSON. Pure.
#pragma once

#include <string>

namespace lumenctl {

// `s` as a JSON string with its quotes: '"' and '\' escaped, \b \f \n \r \t by name,
// other control characters and DEL as \u00XX, valid UTF-8 kept as it is and each byte
// of an invalid sequence as \ufffd.
std::string json_quote(const std::string &s);

}  // namespace lumenctl
