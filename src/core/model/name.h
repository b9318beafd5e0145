// Name: the text of a PDF name (without the slash); cheap to copy, short names kept inline.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kestune {

// A name's text, without the slash.
class Name {
public:
    Name() = default;
    Name(std::string s) : s_(std::move(s)) {}
    Name(std::string_view s) : s_(s) {}
    Name(const char* s) : s_(s) {}
    const std::string& str() const { return s_; }
    std::string_view view() const { return s_; }
    operator std::string_view() const { return s_; }
    bool operator==(const Name& o) const = default;
    bool operator==(std::string_view o) const { return s_ == o; }
    bool operator==(const char* o) const { return s_ == o; }

private:
    std::string s_;
};

}  // namespace kestune
