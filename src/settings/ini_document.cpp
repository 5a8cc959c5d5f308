/*
 * Reads INI text into sections of keys and values, lets callers look up and change them, and
 * writes them out as text. parse refuses the whole text when it meets a line it cannot place,
 * rather than skip it. Keys are held in lower case: parse and set store them so, and get and
 * remove lower the key they are given before comparing. Section names are compared exactly.
 * Comments and blank lines are not held, so parsing and then serializing drops them.
 */
#include "settings/ini_document.h"

#include <QString>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "text/text_forms.h"

namespace {

// Decoding puts a replacement character where bytes are malformed, so encoding the result again
// gives different bytes.
bool valid_utf8(const std::string& s) {
    const QString decoded = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return decoded.toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

std::optional<IniDocument> IniDocument::parse(const std::string& raw) {
    // A file a Windows editor saved as "Unicode" is read as its text; one that is not well formed is not.
    const std::optional<std::string> text = text::utf8_of_file_text(raw);
    if (!text) return std::nullopt;
    const std::string& utf8 = *text;
    if (!valid_utf8(utf8) || utf8.find('\0') != std::string::npos) return std::nullopt;
    IniDocument doc;
    Section* current = nullptr;
    // Names seen so far, so that each line is checked in constant time: a file of many keys or
    // sections must not take the square of their number to read.
    std::unordered_set<std::string> section_names;
    std::unordered_set<std::string> keys_of_current;
    std::istringstream in(utf8);
    std::string line;
    while (std::getline(in, line)) {
        const std::string s = text::trimmed(line);
        if (s.empty() || s[0] == '#' || s[0] == ';') continue;
        // An empty heading "[]" fails the size test, goes on as a key line and, having no
        // separator, makes the parse fail.
        if (s.front() == '[' && s.back() == ']' && s.size() > 2) {
            std::string name = s.substr(1, s.size() - 2);
            if (!section_names.insert(name).second) return std::nullopt;
            doc.sections_.push_back({std::move(name), {}});
            // Taken again after each section is added, so that it points at the newest one.
            current = &doc.sections_.back();
            keys_of_current.clear();
            continue;
        }
        // The first of either sign splits the line: "Port : 80=x" gives the key "port" and the
        // value "80=x". A key before any heading is refused, as it would belong to no section.
        const auto sep = s.find_first_of("=:");
        if (sep == std::string::npos || !current) return std::nullopt;
        std::string key = text::ascii_lower(text::trimmed(s.substr(0, sep)));
        // Checked after lowering, so "Port" and "port" in one section clash. The same key may
        // stand in two sections, since the set is cleared at each heading.
        if (key.empty() || !keys_of_current.insert(key).second) return std::nullopt;
        current->entries.emplace_back(std::move(key), text::trimmed(s.substr(sep + 1)));
    }
    return doc;
}

std::string IniDocument::serialize() const {
    // A line break would split the line and a NUL makes the reader refuse the file; every other
    // character reads back as written.
    auto check = [](const std::string& what, const std::string& s) {
        // The length is given because a string built from the bare literal would end before the
        // NUL.
        if (s.find_first_of(std::string("\n\0", 2)) != std::string::npos)
            throw std::invalid_argument(what + " holds a line break");
    };
    std::string out;
    for (const auto& section : sections_) {
        check("the section name " + text::quoted(section.name), section.name);
        out += "[" + section.name + "]\n";
        for (const auto& [key, value] : section.entries) {
            check("the key " + text::quoted(key), key);
            check("the value of " + key, value);
            out += key + " = " + value + "\n";
        }
        out += "\n";
    }
    return out;
}

IniDocument::Section* IniDocument::find(const std::string& name) {
    for (auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const IniDocument::Section* IniDocument::find(const std::string& name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<std::string> IniDocument::get(const std::string& section, const std::string& key) const {
    const Section* s = find(section);
    if (!s) return std::nullopt;
    const std::string k = text::ascii_lower(key);
    for (const auto& [name, value] : s->entries)
        if (name == k) return value;
    return std::nullopt;
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
    ensure_section(section);
    // Looked up only after ensure_section, which may have added it, so the result is not null.
    Section* s = find(section);
    const std::string k = text::ascii_lower(key);
    for (auto& [name, v] : s->entries)
        if (name == k) {
            v = value;
            return;
        }
    // A new key goes to the end of its section, while a changed one keeps its position.
    s->entries.emplace_back(k, value);
}

// A section that loses its last key stays, and serialize still writes its heading. An unknown
// section or key changes nothing.
void IniDocument::remove(const std::string& section, const std::string& key) {
    if (Section* s = find(section)) {
        const std::string k = text::ascii_lower(key);
        std::erase_if(s->entries, [&](const auto& e) { return e.first == k; });
    }
}

// Looks before adding, since find returns the first match and a second section of the same name
// would be out of its reach.
void IniDocument::ensure_section(const std::string& section) {
    if (!find(section)) sections_.push_back({section, {}});
}
