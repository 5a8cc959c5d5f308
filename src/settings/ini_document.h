#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An INI document that keeps sections and keys in the order read or first set. Keys are not
// case-sensitive and are kept in lower case; values are literal text.
class IniDocument {
public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };

    // Parses UTF-8 text. nullopt when it is not a well-formed INI file: a key named twice within a
    // section, a section named twice, a key line outside any section, a line that is neither, text
    // that is not UTF-8. A leading byte-order mark is skipped; text in UTF-16 with its byte-order mark (a
    // Windows editor's "Unicode") is read as the same text.
    static std::optional<IniDocument> parse(const std::string& utf8);

    // "[name]", one "key = value" line per key, a blank line after each section. Raises
    // std::invalid_argument, naming the key, when a name or value holds a line break or a NUL: either
    // would make the whole file unreadable next time.
    std::string serialize() const;

    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    void remove(const std::string& section, const std::string& key);
    void ensure_section(const std::string& section);
    const std::vector<Section>& sections() const { return sections_; }

private:
    Section* find(const std::string& name);
    const Section* find(const std::string& name) const;
    std::vector<Section> sections_;
};
