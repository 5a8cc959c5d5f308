#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace text {

// What a line of an account says about how things went; its mark comes from this.
enum class Severity { Done, Warning, Error };

// The line as shown: indent blanks, the severity's mark ("✓", "⚠", "✗"), a blank, then text.
std::string marked(Severity severity, const std::string& text, int indent = 0);

// What happened, as a fact rather than a line: what the support report and the kept log are built
// from, so that no decision depends on how a line is worded.
struct Record {
    std::string kind;                                         // "read-out", "failure", "run"
    std::string terminal;                                     // "IP:PORT"; empty when the record is of no one terminal
    std::string text;                                         // one line saying it, as a person reads it
    std::vector<std::pair<std::string, std::string>> fields;  // the facts by name, in order
};

// Where long work reports as it goes: each line of its account as the step finishes, and how far it
// has come. Implementations decide where the lines go (the Activity log, a list in a test).
class Report {
public:
    virtual ~Report() = default;
    virtual void line(const std::string& text) = 0;
    // done of total units (bytes, chunks); total may be 0 when it is not known yet.
    virtual void progress(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
};

}  // namespace text
