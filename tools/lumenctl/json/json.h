// The one JSON writer of lumenctl: every JSON text the tool prints or writes (show
// --json, messages --json, replay --json, the Chrome trace) is built here, so that any
// name, file name or attribute content gives valid JSON and every document is laid out
// alike: ", " between members and elements, ": " after a key. Pure; no state beyond the
// text being built.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace lumenctl {

// `s` as a JSON string with its quotes: '"' and '\' escaped, \b \f \n \r \t by name,
// other control characters and DEL as \u00XX, valid UTF-8 kept as it is and each byte
// of an invalid sequence as \ufffd.
std::string json_quote(const std::string &s);

class JsonWriter {
  public:
    // An array whose elements each stand on a line of their own, indented by two
    // blanks, with the closing bracket on a line after them.
    enum Layout { kInline, kLines };

    JsonWriter &begin_object();
    JsonWriter &end_object();
    JsonWriter &begin_array(Layout layout = kInline);
    JsonWriter &end_array();
    // The next element of a kLines array follows the one before it on its line.
    JsonWriter &same_line();
    // The key of the next member of the object being written.
    JsonWriter &key(const std::string &name);

    JsonWriter &string(const std::string &s);
    // A string, or null when `s` is empty.
    JsonWriter &string_or_null(const std::string &s);
    JsonWriter &number(int64_t v);
    // `v` with `decimals` digits after the point, as printf's %.Nf writes it.
    JsonWriter &number(double v, int decimals);
    // A number already written out, such as a time in milliseconds "1234.5".
    JsonWriter &number_text(const std::string &digits);
    JsonWriter &boolean(bool v);
    JsonWriter &null();

    // The document; a trailing line feed ends it when `newline`.
    std::string finish(bool newline = true) const { return newline ? out_ + "\n" : out_; }

  private:
    struct Level {
        Layout layout;
        bool first;
    };
    // Before a value: the separator from the one before it, unless a key just went.
    void next();

    std::string out_;
    std::vector<Level> open_;
    bool after_key_ = false;
    bool same_line_ = false;
};

}  // namespace lumenctl
