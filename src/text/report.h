#pragma once
#include <cstdint>
#include <string>

namespace text {

// What a line of an account says about how things went; its mark comes from this.
enum class Severity { Done, Warning, Error };

// The line as shown: indent blanks, the severity's mark ("✓", "⚠", "✗"), a blank, then text.
std::string marked(Severity severity, const std::string& text, int indent = 0);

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
